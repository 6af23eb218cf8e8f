// POSIX threads behind the core's thread calls.
#include "platform/core/zkThread.h"
#include "platform/core/zkDebug.h"
#include <climits>
#include <cstring>

namespace {
// Heap block that carries the call to the new thread: thread_spawn allocates it and thread_entry
// frees it, or thread_spawn itself when creation fails.
struct SpawnArgs
{
    thread_t entry;
    void* arg;
    // A copy, so the caller's string may die once thread_spawn returns; 63 characters at most are
    // kept.
    char name[64];
};

void* thread_entry(void* p)
{
    // Copied to this stack and freed before the entry runs, so the block is released even if the
    // entry never returns.
    SpawnArgs a = *static_cast<SpawnArgs*>(p);
    delete static_cast<SpawnArgs*>(p);
    thread_name(a.name);
    a.entry(a.arg);
    return nullptr;
}
} // namespace

void thread_name(LPCSTR name)
{
    // The kernel keeps 15 characters and the terminator.
    char cut[16] = {};
    // A longer name would make pthread_setname_np fail and set nothing.
    if (name) std::strncpy(cut, name, sizeof(cut) - 1);
    pthread_setname_np(pthread_self(), cut);
}

void thread_spawn(thread_t entry, LPCSTR name, unsigned stack, void* arg)
{
    R_ASSERT(entry);
    SpawnArgs* a = new SpawnArgs{entry, arg, {}};
    if (name) std::strncpy(a->name, name, sizeof(a->name) - 1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) {
        // pthread_attr_setstacksize rejects sizes below the minimum, so small requests are raised
        // to it.
        size_t size = stack < PTHREAD_STACK_MIN ? size_t(PTHREAD_STACK_MIN) : size_t(stack);
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t id;
    const int rc = pthread_create(&id, &attr, thread_entry, a);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete a;
        Debug.fatal(__FILE__, __LINE__, __PRETTY_FUNCTION__, "Cannot start thread '%s': %s", name ? name : "",
                    Debug.error2string(rc));
    }
}

zkCriticalSection::zkCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With a default mutex, a second Enter by the owner could deadlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

zkCriticalSection::~zkCriticalSection()
{
    pthread_mutex_destroy(&m_mutex);
}

void zkCriticalSection::Enter()
{
    pthread_mutex_lock(&m_mutex);
}

void zkCriticalSection::Leave()
{
    pthread_mutex_unlock(&m_mutex);
}

bool zkCriticalSection::TryEnter()
{
    // The owner succeeds too, and owes another Leave.
    return pthread_mutex_trylock(&m_mutex) == 0;
}
