#include "framework/CQvFwUpdMsgQueue.h"

#include "framework/CQvFwUpdMsg.h"

CQvFwUpdMsgQueue::CQvFwUpdMsgQueue() = default;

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
    // Declared first, so a sleeping consumer is woken after the lock is
    // left and does not run straight into it.
    CQvFwUpdWaitable::WakeList wake;
    const std::lock_guard lock(m_lock);
    list.push_back(msg);
    ++m_count;
    // Counted under the lock: a consumer can take this message only after
    // the count for it is there, and only after this thread is done with
    // the queue itself.
    m_wake.Release(wake);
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
