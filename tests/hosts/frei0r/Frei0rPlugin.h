// A frei0r filter loaded as a frei0r host loads one: dlopen, then the f0r_* functions by name.
#pragma once

extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Binds a module's entry points to function pointers at construction, so a test calls the filter
// as a host does. The caller keeps frei0r's order: init, construct, update, destruct, deinit, all
// before this object goes, because its destructor closes the module. StderrCapture can wrap any of
// those calls.
class Frei0rPlugin {
public:
    // RTLD_LOCAL keeps the f0r_* names, the same in every filter, from clashing between modules.
    explicit Frei0rPlugin(const std::string& path)
        : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle == nullptr)
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        Resolve("f0r_init", init);
        Resolve("f0r_deinit", deinit);
        Resolve("f0r_get_plugin_info", get_plugin_info);
        Resolve("f0r_get_param_info", get_param_info);
        Resolve("f0r_construct", construct);
        Resolve("f0r_destruct", destruct);
        Resolve("f0r_set_param_value", set_param_value);
        Resolve("f0r_get_param_value", get_param_value);
        Resolve("f0r_update", update);
        Resolve("f0r_update2", update2);
    }
    ~Frei0rPlugin() { dlclose(m_handle); }
    Frei0rPlugin(const Frei0rPlugin&) = delete;
    Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

    // decltype doesn't evaluate its operand, so the header's declarations give the types without
    // linking to a definition.
    decltype(&::f0r_init) init = nullptr;
    decltype(&::f0r_deinit) deinit = nullptr;
    decltype(&::f0r_get_plugin_info) get_plugin_info = nullptr;
    decltype(&::f0r_get_param_info) get_param_info = nullptr;
    decltype(&::f0r_construct) construct = nullptr;
    decltype(&::f0r_destruct) destruct = nullptr;
    decltype(&::f0r_set_param_value) set_param_value = nullptr;
    decltype(&::f0r_get_param_value) get_param_value = nullptr;
    decltype(&::f0r_update) update = nullptr;
    decltype(&::f0r_update2) update2 = nullptr;

    void SetDouble(f0r_instance_t instance, int index, double value) const
    {
        // The parameter at index must be a double, as the plugin reads through an untyped pointer.
        set_param_value(instance, &value, index);
    }

private:
    template <class Fn>
    void Resolve(const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn>(dlsym(m_handle, name));
        if (fn == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
    }

    void* m_handle;
};

// What the code in between writes on stderr (file descriptor 2, as the filters write it).
class StderrCapture {
public:
    StderrCapture()
    {
        // Text buffered earlier must reach the old stderr, not the capture.
        std::fflush(stderr);
        m_saved = dup(2);
        std::FILE* file = std::tmpfile();
        m_file = file;
        dup2(fileno(file), 2);
    }
    ~StderrCapture() { Stop(); }

    std::string Stop()
    {
        // A null m_file means already stopped, so the destructor after an explicit Stop restores
        // nothing twice.
        if (m_file == nullptr)
            return m_text;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        // Descriptor 2 shares m_file's offset, which the captured writes have moved to their end.
        std::rewind(m_file);
        char buffer[4096];
        std::size_t got;
        // 5000 captured bytes arrive as 4096, then 904, then 0 ends the loop.
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            m_text.append(buffer, got);
        std::fclose(m_file);
        m_file = nullptr;
        return m_text;
    }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    std::string m_text;
};
