// CViewTaskQueue: the threads that serve the viewer's connections, a fixed number of them,
// and a queue of accepted connections of bounded length.
//
// The HTTP library hands each accepted connection here. When every thread is busy and the
// queue is full, Enqueue() waits, so the server accepts no more until one is done: the
// connections it holds stay bounded (threads + queue) whatever a client opens, and the
// rest wait in the system's backlog. The server's timeouts bound how long a slow client
// keeps a thread. Shutdown() serves what is queued and joins the threads.
#ifndef SORVEL_TOOLS_VIEW_VIEWTASKQUEUE_H
#define SORVEL_TOOLS_VIEW_VIEWTASKQUEUE_H

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CViewTaskQueue : public httplib::TaskQueue {
public:
    CViewTaskQueue(size_t nThreads, size_t nQueued);
    ~CViewTaskQueue() override;
    CViewTaskQueue(const CViewTaskQueue&) = delete;
    CViewTaskQueue& operator=(const CViewTaskQueue&) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void Work();

    size_t m_nQueued;  // connections waiting for a thread, at most
    std::mutex m_mutex;
    std::condition_variable m_hasTask;
    std::condition_variable m_hasRoom;
    std::deque<std::function<void()>> m_tasks;
    bool m_bShutdown = false;
    std::vector<std::thread> m_threads;
};

#endif  // SORVEL_TOOLS_VIEW_VIEWTASKQUEUE_H
