// The module's string table, generated at build time from its resource script.
#pragma once

struct StringResource {
    unsigned int id;
    const char16_t* text;
};

// Defined by the generated source compiled into each module.
extern const StringResource g_stringTable[];
extern const unsigned int g_stringTableSize;
extern const unsigned int g_stringTableLanguage;
