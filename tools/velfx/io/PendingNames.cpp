// Pending names on Linux: a slot per thread, read by the handler of the twelve signals that
// InstallInterruptCleanup catches, which removes every name and then dies of the signal.
#include "io/PendingNames.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <limits.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velfx {

namespace {

// The unfinished outputs with a name, for the signal handler: one slot per thread that
// writes outputs, as a batch writes images from several threads at once. Only the owning
// thread changes its slot, in this order: the name, then the phase. While a slot is Busy its
// name may appear or vanish at any moment (a link, a create or a rename is under way), so the
// handler waits for it to settle; Named means the file exists under that name.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");

enum Phase : int { kIdle = 0, kBusy = 1, kNamed = 2 };

struct PendingSlot {
    std::atomic<bool> owned{false};
    std::atomic<pid_t> thread{0};
    std::atomic<int> phase{kIdle};
    char name[PATH_MAX + 1];
};
PendingSlot g_pending[kPendingSlots];
// Set once by the first handler to run; from then on no thread makes a new name.
std::atomic<bool> g_dying{false};

pid_t ThisThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The calling thread's slot, claimed at its first output and freed when the thread ends;
// null when every slot is taken, and the thread's outputs then go without cleanup.
class PendingSlotOwner {
public:
    ~PendingSlotOwner()
    {
        if (m_slot != nullptr)
            m_slot->owned.store(false);
    }
    PendingSlot* Slot()
    {
        for (std::size_t i = 0; m_slot == nullptr && i < kPendingSlots; ++i) {
            bool free = false;
            if (g_pending[i].owned.compare_exchange_strong(free, true)) {
                g_pending[i].thread.store(ThisThread());
                m_slot = &g_pending[i];
            }
        }
        return m_slot;
    }

private:
    PendingSlot* m_slot = nullptr;
};
thread_local PendingSlotOwner t_pending;

// A signal is ending the process: the thread waits for the handler to end it, rather than
// make a name the handler could no longer see.
[[noreturn]] void AwaitTheEnd()
{
    for (;;)
        pause();
}

constexpr int kSettleWaits = 2000;  // of 1 ms: a link or rename that hangs longer is given up

extern "C" void RemovePendingAndDie(int signal)
{
    const pid_t self = ThisThread();
    if (g_dying.exchange(true)) {
        // Another thread is cleaning up and will end the process; this thread's own name is
        // left to it, settled as it stands.
        for (PendingSlot& slot : g_pending)
            if (slot.owned.load() && slot.thread.load() == self && slot.phase.load() == kBusy)
                slot.phase.store(kNamed);
        AwaitTheEnd();
    }
    for (PendingSlot& slot : g_pending) {
        if (!slot.owned.load())
            continue;
        // This thread's own step was cut short and will not go on: its name goes as it is.
        if (slot.thread.load() != self)
            for (int wait = 0; slot.phase.load() == kBusy && wait < kSettleWaits; ++wait)
                poll(nullptr, 0, 1);
        if (slot.phase.load() != kIdle)
            unlink(slot.name);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Blocked until this handler returns; then it ends the process as it would have.
    raise(signal);
}

}  // namespace

void BeginNaming(const std::string& name)
{
    PendingSlot* slot = t_pending.Slot();
    if (slot == nullptr || name.size() > PATH_MAX)
        return;
    // A step may start from a name that exists already (a rename, an unlink): the slot then
    // holds that very name, Named, and keeps it.
    const int before = slot->phase.load();
    if (before != kNamed || std::strcmp(slot->name, name.c_str()) != 0)
        std::memcpy(slot->name, name.c_str(), name.size() + 1);
    slot->phase.store(kBusy);
    // Paired with the handler, which sets g_dying before it looks at the phases: either it
    // sees this slot busy and waits, or this thread sees the flag and makes nothing. The step
    // is then not taken, so the name stands as it stood, for the handler to remove.
    if (g_dying.load()) {
        slot->phase.store(before);
        AwaitTheEnd();
    }
}

void EndNaming(bool exists)
{
    if (PendingSlot* slot = t_pending.Slot())
        slot->phase.store(exists ? kNamed : kIdle);
}

void InstallInterruptCleanup()
{
    // Every signal that ends a process by default and can be caught: a dropped ssh session
    // sends HUP, a closed pipe PIPE, a batch system's time limit XCPU or TERM.
    static const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,
                                   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
    struct sigaction action = {};
    action.sa_handler = &RemovePendingAndDie;
    // One handler at a time per thread: a second signal waits until the first has cleaned up.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started velfx stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace velfx
