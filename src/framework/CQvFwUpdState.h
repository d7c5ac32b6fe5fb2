// One state of a state machine: a name for the log and a handler. A handler
// returns the message to let the common state see it too, or null when it
// has consumed it.
#pragma once

#include <functional>
#include <string>

class CQvFwUpdMsg;

class CQvFwUpdState {
public:
    using Handler = std::function<CQvFwUpdMsg*(CQvFwUpdMsg*)>;

    CQvFwUpdState(const char* name, Handler handler) : m_name(name), m_handler(std::move(handler)) {}

    // A member function of the concrete machine, run with the machine as its object.
    template <typename Machine>
    CQvFwUpdState(const char* name, Machine* machine, CQvFwUpdMsg* (Machine::*handler)(CQvFwUpdMsg*))
        : m_name(name), m_handler([machine, handler](CQvFwUpdMsg* msg) { return (machine->*handler)(msg); })
    {
    }

    CQvFwUpdState(const CQvFwUpdState&) = delete;
    CQvFwUpdState& operator=(const CQvFwUpdState&) = delete;

    const char* GetName() const { return m_name; }
    CQvFwUpdMsg* Handle(CQvFwUpdMsg* msg) const { return m_handler(msg); }

private:
    const char* m_name;
    Handler m_handler;
};
