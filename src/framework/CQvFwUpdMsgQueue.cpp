#include "framework/CQvFwUpdMsgQueue.h"

#include "framework/CQvFwUpdMsg.h"

CQvFwUpdMsgQueue::CQvFwUpdMsgQueue() : m_wake(0, kWakeMaximum) {}

CQvFwUpdMsgQueue::~CQvFwUpdMsgQueue()
{
    Flush();
}

bool CQvFwUpdMsgQueue::PostMsg(CQvFwUpdMsg* msg)
{
    return Post(m_normal, msg);
}

bool CQvFwUpdMsgQueue::PostPriorityMsg(CQvFwUpdMsg* msg)
{
    return Post(m_priority, msg);
}

bool CQvFwUpdMsgQueue::Post(std::deque<CQvFwUpdMsg*>& list, CQvFwUpdMsg* msg)
{
    const std::lock_guard lock(m_lock);
    list.push_back(msg);
    ++m_count;
    // The semaphore takes a lock of its own only while the consumer sleeps
    // and never calls out, so the queue lock stays the innermost one. A
    // failed release is ignored: it means the count is at its maximum, and
    // that many wakes will reach this message too.
    (void)m_wake.Unlock();
    return true;
}

CQvFwUpdMsg* CQvFwUpdMsgQueue::RemoveNextMsg()
{
    const std::lock_guard lock(m_lock);
    std::deque<CQvFwUpdMsg*>& list = m_priority.empty() ? m_normal : m_priority;
    if (list.empty())
        return nullptr;
    CQvFwUpdMsg* msg = list.front();
    list.pop_front();
    --m_count;
    return msg;
}

void CQvFwUpdMsgQueue::Flush()
{
    const std::lock_guard lock(m_lock);
    for (auto* list : {&m_priority, &m_normal}) {
        for (CQvFwUpdMsg* msg : *list) {
            if (msg != nullptr && msg->Header().m_bStatic == 0 && msg->Header().m_bDllMsg == 0)
                CQvFwUpdMsg::DeleteRecord(msg);
        }
        list->clear();
    }
    m_count = 0;
}

int32_t CQvFwUpdMsgQueue::GetCount() const
{
    const std::lock_guard lock(m_lock);
    return m_count;
}
