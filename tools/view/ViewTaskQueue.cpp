/*
 * Runs tasks on a fixed set of threads: enqueue() adds each under m_mutex, and Work() takes the
 * oldest and runs it with the lock released, until shutdown() has set the flag and the queue is
 * empty.
 */
#include "tools/view/ViewTaskQueue.h"

CViewTaskQueue::CViewTaskQueue(size_t nThreads, size_t nQueued) : m_nQueued(nQueued) {
    // Threads start at once, so m_threads is declared last, after all that Work() uses.
    for (size_t i = 0; i < nThreads; ++i) m_threads.emplace_back([this] { Work(); });
}

CViewTaskQueue::~CViewTaskQueue() {
    shutdown();
}

void CViewTaskQueue::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_hasRoom.wait(lock, [this] { return m_tasks.size() < m_nQueued || m_bShutdown; });
    m_tasks.push_back(std::move(fn));
    m_hasTask.notify_one();
}

void CViewTaskQueue::shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bShutdown = true;
    }
    m_hasTask.notify_all();
    m_hasRoom.notify_all();
    for (std::thread& thread : m_threads) {
        // After a first shutdown() no thread is joinable, so the destructor's call passes over
        // them.
        if (thread.joinable()) thread.join();
    }
}

void CViewTaskQueue::Work() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_hasTask.wait(lock, [this] { return !m_tasks.empty() || m_bShutdown; });
            // What was accepted is served, so that each connection is closed.
            if (m_tasks.empty()) return;
            fn = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        m_hasRoom.notify_one();
        fn();
    }
}
