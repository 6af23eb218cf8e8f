// Threads and the re-entrant lock. thread_spawn starts a detached POSIX
// thread that runs the entry with its argument and then ends; thread_name
// names the calling thread for debuggers (Linux keeps 15 characters).
#pragma once
#include "platform/core/zkTypes.h"
#include <pthread.h>

typedef void (*thread_t)(void*);

// Starts entry(arg) on a new thread named name; stack 0 means the default size.
ZKCORE_API void thread_spawn(thread_t entry, LPCSTR name, unsigned stack, void* arg);
// Names the calling thread.
ZKCORE_API void thread_name(LPCSTR name);

// A lock that the owning thread may enter again; each Enter needs one Leave.
class ZKCORE_API zkCriticalSection
{
public:
    zkCriticalSection();
    ~zkCriticalSection();
    zkCriticalSection(const zkCriticalSection&) = delete;
    zkCriticalSection& operator=(const zkCriticalSection&) = delete;
    // Waits until the lock is free or already held by this thread, then holds it once more.
    void Enter();
    // Releases one hold.
    void Leave();
    // Enters when possible without waiting; true when entered.
    bool TryEnter();

    // Holds the lock for a scope.
    class raii
    {
    public:
        explicit raii(zkCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
        ~raii() { m_cs.Leave(); }
        raii(const raii&) = delete;
        raii& operator=(const raii&) = delete;

    private:
        zkCriticalSection& m_cs;
    };

private:
    pthread_mutex_t m_mutex;
};
