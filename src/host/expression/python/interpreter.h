#pragma once

#include <thread>

#include <Python.h>

#include "platform/parallel.h"
#include "platform/string.h"

namespace kessaline::python {

/// What was wrong with the user's code or its result, as a sentence without its full stop.
struct Fault {
    String text;
};

/// Holds the interpreter's lock, which everything else here needs. The first one starts the interpreter.
class InterpreterLock {
public:
    InterpreterLock();
    InterpreterLock(const InterpreterLock&) = delete;
    ~InterpreterLock() { PyGILState_Release(m_state); }

private:
    PyGILState_STATE m_state;
};

struct Release {
    void operator()(PyObject* object) const { Py_DECREF(object); }
};
using Object = std::unique_ptr<PyObject, Release>;

/// Throws the pending Python exception as a `Fault`.
[[noreturn]] void ThrowPending();
/// Takes over the new reference that a call returned; null means that the call raised an exception.
Object Own(PyObject* result);

Object Attribute(PyObject* object, const char* name);
Object NewText(StringView text);
/// What `str` makes of it.
String TextOf(PyObject* object);

/// `start` is `Py_file_input` or `Py_eval_input`; `name` is what faults call the source.
Object CompileSource(const String& source, const char* name, int start);
Object RunSource(const String& source, const char* name, int start, PyObject* globals);
/// A namespace that holds only the built-in names.
Object NewGlobals();

/// Lets running code be cancelled without slowing it: a thread asks the interpreter, a few times a second, to call
/// the poll between two of its instructions. Make and destroy it without the interpreter's lock.
class Watchdog {
public:
    explicit Watchdog(Poll poll);

    /// Runs `work` with the interpreter's lock. What the poll throws comes out here, even if the code caught it.
    template <class Work>
    auto Guard(Work&& work) {
        const InterpreterLock lock;
        const Running running(*this);
        try {
            auto result = work();
            RethrowStop();
            return result;
        } catch (const Fault&) {
            RethrowStop();
            throw;
        }
    }

private:
    struct Running {
        explicit Running(Watchdog& watchdog);
        ~Running();
    };

    static int PollRunning(void*);
    void RethrowStop();

    Poll m_poll;
    std::exception_ptr m_stop;
    std::jthread m_thread;
};

}  // namespace kessaline::python
