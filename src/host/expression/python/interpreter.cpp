/*
 * Runs Python inside the host. The first `InterpreterLock` starts the interpreter, and the calls
 * into Python here need that lock held. `Own` takes each new reference and turns a failed call
 * into a `Fault`, which `ThrowPending` words from the Python exception. `Watchdog` has the host's
 * poll called while user code runs; what the poll throws is kept aside, interrupts the code, and
 * is thrown again by `RethrowStop`.
 */
#include "host/expression/python/interpreter.h"

#include <condition_variable>

#include "platform/error.h"

namespace kessaline::python {
namespace {

/// Bytes of a text that are no UTF-8 pass through Python unharmed.
constexpr char c_keepBadBytes[] = "surrogateescape";

// A queued call may run after its watchdog is gone, so `PollRunning` looks here instead of being
// handed a pointer. Null means that nothing is to be polled on this thread.
thread_local Watchdog* g_runningWatchdog = nullptr;

void Require(PyStatus status) {
    if (PyStatus_Exception(status))
        throw Error(Format("Python cannot be started: {}.", status.err_msg ? status.err_msg : "it gave no reason"));
}

/// It is the Python that we were built with, whatever PATH and PYTHONHOME say, and it leaves signals and the locale
/// to the host. It is never shut down, since extension modules do not survive that.
void StartInterpreter() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    // Must come before the configuration below, whose byte strings are decoded by the encoding
    // chosen here.
    Require(Py_PreInitialize(&preconfig));

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    const std::unique_ptr<PyConfig, decltype(&PyConfig_Clear)> clear(&config, PyConfig_Clear);
    config.buffered_stdio = 0;
    Require(PyConfig_SetBytesString(&config, &config.program_name, KESSALINE_PYTHON_PREFIX "/bin/python3"));
    Require(Py_InitializeFromConfig(&config));

    // Standard output carries the host's results.
    PySys_SetObject("stdout", PySys_GetObject("stderr"));
    // Starting leaves this thread holding the interpreter lock. Without the release, other threads
    // would wait for it forever.
    PyEval_SaveThread();
}

/// Null, and no exception, when the object lacks it.
Object OptionalAttribute(PyObject* object, const char* name) {
    Object value(object ? PyObject_GetAttrString(object, name) : nullptr);
    PyErr_Clear();
    // None counts as missing, which ends the walk in `PlaceIn`: the last traceback has None as its
    // `tb_next`.
    return value.get() == Py_None ? nullptr : std::move(value);
}

String OptionalText(PyObject* object) {
    const Object text(object ? PyObject_Str(object) : nullptr);
    const char* const utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    // This runs while another fault is being reported, so a failure here yields an empty text
    // instead of a new exception.
    PyErr_Clear();
    return utf8 ? utf8 : "";
}

String AttributeText(PyObject* object, const char* name) {
    return OptionalText(OptionalAttribute(object, name).get());
}

/// The innermost line of the code block that a traceback passes through; empty if there is none.
String PlaceIn(Object traceback) {
    String place;
    for (; traceback; traceback = OptionalAttribute(traceback.get(), "tb_next")) {
        const Object code = OptionalAttribute(OptionalAttribute(traceback.get(), "tb_frame").get(), "f_code");
        if (AttributeText(code.get(), "co_filename") == "code block")
            place = Format(" (line {} of the code block)", AttributeText(traceback.get(), "tb_lineno"));
    }
    return place;
}

}  // namespace

InterpreterLock::InterpreterLock() {
    // The static lets one thread start Python while others wait. If starting throws, the next lock
    // tries again.
    [[maybe_unused]] static const bool started = (StartInterpreter(), true);
    m_state = PyGILState_Ensure();
}

void ThrowPending() {
    PyObject *rawType = nullptr, *rawValue = nullptr, *rawTraceback = nullptr;
    PyErr_Fetch(&rawType, &rawValue, &rawTraceback);
    // Python may hold the value in raw form; this makes it an exception object, whose text and
    // attributes are read below.
    PyErr_NormalizeException(&rawType, &rawValue, &rawTraceback);
    const Object type(rawType), value(rawValue);
    String place = PlaceIn(Object(rawTraceback)), detail = OptionalText(value.get());
    if (place.empty() && PyErr_GivenExceptionMatches(type.get(), PyExc_SyntaxError)) {
        detail = AttributeText(value.get(), "msg");
        place = Format(" (line {} of the {})", AttributeText(value.get(), "lineno"),
                       AttributeText(value.get(), "filename"));
    }
    throw Fault{AttributeText(type.get(), "__name__") + (detail.empty() ? "" : ": ") + detail + place};
}

// Takes over a new reference; a borrowed one would be released once too often.
Object Own(PyObject* result) {
    if (!result)
        ThrowPending();
    return Object(result);
}

Object Attribute(PyObject* object, const char* name) {
    return Own(PyObject_GetAttrString(object, name));
}

Object NewText(StringView text) {
    // A stray byte FF becomes the code point DCFF here, and `TextOf` turns it back into FF.
    return Own(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), c_keepBadBytes));
}

String TextOf(PyObject* object) {
    const Object bytes = Own(PyUnicode_AsEncodedString(Own(PyObject_Str(object)).get(), "utf-8", c_keepBadBytes));
    return {PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

Object CompileSource(const String& source, const char* name, int start) {
    // Python takes a C string and would silently compile only what stands before the null.
    if (source.find('\0') != String::npos)
        throw Fault{Format("the {} holds a null character", name)};
    return Own(Py_CompileString(source.c_str(), name, start));
}

Object RunSource(const String& source, const char* name, int start, PyObject* globals) {
    // The same dictionary serves as globals and locals, so functions that the source defines can
    // see its other names.
    return Own(PyEval_EvalCode(CompileSource(source, name, start).get(), globals, globals));
}

Object NewGlobals() {
    return Own(Py_BuildValue("{sOss}", "__builtins__", PyEval_GetBuiltins(), "__name__", "__main__"));
}

Watchdog::Watchdog(Poll poll) : m_poll(std::move(poll)) {
    if (!m_poll)
        return;
    m_thread = std::jthread([](const std::stop_token& stop) {
        std::mutex mutex;
        std::unique_lock waiting(mutex);
        std::condition_variable_any never;
        // Nothing notifies the condition: the wait ends after 100 ms or as soon as a stop is
        // requested, so ending the thread need not sit out the interval.
        while (!never.wait_for(waiting, stop, std::chrono::milliseconds(100), [&] { return stop.stop_requested(); })) {
            // The running thread notices a call from another thread only when it gets the lock back.
            const InterpreterLock lock;
            Py_AddPendingCall(PollRunning, nullptr);
        }
    });
}

Watchdog::Running::Running(Watchdog& watchdog) {
    g_runningWatchdog = &watchdog;
}

// Sets null and not the previous watchdog, so these scopes must not be nested on a thread.
Watchdog::Running::~Running() {
    g_runningWatchdog = nullptr;
}

int Watchdog::PollRunning(void*) {
    try {
        if (g_runningWatchdog && g_runningWatchdog->m_poll)
            g_runningWatchdog->m_poll();
        return 0;
    } catch (...) {
        // A C++ exception must not pass through Python's C frames. It is stored, and the interrupt
        // unwinds the user's code, where "except Exception" does not catch it.
        g_runningWatchdog->m_stop = std::current_exception();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return -1;
    }
}

void Watchdog::RethrowStop() {
    // Emptied before the throw, so a stop is reported once; without one this does nothing.
    if (m_stop)
        std::rethrow_exception(std::exchange(m_stop, nullptr));
}

}  // namespace kessaline::python
