/*
 * Converts values between Variant and Python objects. ToPython chooses by the variant's kind;
 * FromPython tries the object's type in a fixed order and falls back to its text. Values that the
 * other side cannot hold raise a Fault that says why.
 */
#include "host/expression/python/values.h"

#include <datetime.h>

namespace kessaline::python {
namespace {

// The date macros read through PyDateTimeAPI, which is null until imported, so this must run
// before any of them. Later calls only test the pointer.
void ImportDateTime() {
    if (!PyDateTimeAPI && !(PyDateTime_IMPORT))
        ThrowPending();
}

Object NewDateTime(DateTime moment) {
    if (!moment.YearWithin(1, 9999))
        throw Fault{Format("a field holds {}, which a datetime cannot hold", moment.Text())};
    ImportDateTime();
    const CivilTime time = moment.Civil();
    // Python has no separate milliseconds: 123 ms and 456 µs are passed as 123456.
    return Own(PyDateTime_FromDateAndTime(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                          time.millisecond * 1000 + time.microsecond));
}

DateTime DateOf(PyObject* date) {
    CivilTime time{PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date), PyDateTime_GET_DAY(date)};
    // A plain `date` has no time fields, so the macros below may be used only on a `datetime`.
    if (!PyDateTime_Check(date))
        return *DateTime::FromCivil(time);
    time.hour = PyDateTime_DATE_GET_HOUR(date);
    time.minute = PyDateTime_DATE_GET_MINUTE(date);
    time.second = PyDateTime_DATE_GET_SECOND(date);
    time.millisecond = PyDateTime_DATE_GET_MICROSECOND(date) / 1000;
    time.microsecond = PyDateTime_DATE_GET_MICROSECOND(date) % 1000;
    DateTime moment = *DateTime::FromCivil(time);
    // `utcoffset` gives None for a time without a zone, which is then kept as it stands. Otherwise
    // the offset is subtracted: 12:00 at +02:00 becomes 10:00. An offset of -05:00 arrives as -1
    // day and 68400 seconds, which add up to -18000 seconds.
    if (const Object offset = Own(PyObject_CallMethod(date, "utcoffset", nullptr)); PyDelta_Check(offset.get())) {
        moment = moment.Plus(-(PyDateTime_DELTA_GET_DAYS(offset.get()) * DateTime::c_microsecondsPerDay +
                               PyDateTime_DELTA_GET_SECONDS(offset.get()) * int64_t{1'000'000} +
                               PyDateTime_DELTA_GET_MICROSECONDS(offset.get())));
    }
    return moment;
}

// Takes whatever Python can turn into a float, but refuses infinity and NaN with a fault.
double RealOf(PyObject* number) {
    const double real = PyFloat_AS_DOUBLE(Own(PyNumber_Float(number)).get());
    if (std::isinf(real))
        throw Fault{"the result is infinite, which no field can hold; give None for a null"};
    if (std::isnan(real))
        throw Fault{"the result is not a number (nan), which no field can hold; give None for a null"};
    return real;
}

/// A whole number beyond 64 bits goes on as a real where one holds it exactly, else as its digits, so that a field
/// that cannot hold it names it exactly, and one of reals or texts takes it as it would take those digits.
Variant WholeOf(PyObject* number) {
    int overflow = 0;
    const Object index = Own(PyNumber_Index(number));
    const int64_t whole = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (!overflow)
        return whole;
    const double real = PyLong_AsDouble(index.get());
    // -1.0 is also a valid result, so the pending error decides. It arises for a number beyond the
    // range of a double, such as 10**400, and must be cleared before Python is called again.
    if (real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return TextOf(index.get());
    }
    // Converting back shows whether the double is exact: 2**63 comes back equal and stays a real,
    // while 2**63 + 1 comes back as 2**63 and is given as digits.
    const Object back = Own(PyLong_FromDouble(real));
    if (PyObject_RichCompareBool(back.get(), index.get(), Py_EQ) == 1)
        return real;
    return TextOf(index.get());
}

}  // namespace

Object ToPython(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return Object(Py_NewRef(Py_None));
        case Variant::Kind::Integer: return Own(PyLong_FromLongLong(value.Integer()));
        case Variant::Kind::Real: return Own(PyFloat_FromDouble(value.Real()));
        case Variant::Kind::Text: return NewText(value.Text());
        case Variant::Kind::Date: return NewDateTime(value.Date());
        case Variant::Kind::Bytes: break;
    }
    return Own(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.Bytes().data()), std::ssize(value.Bytes())));
}

Variant FromPython(PyObject* object) {
    if (object == Py_None)
        return {};
    if (PyUnicode_Check(object))
        return TextOf(object);
    // Must precede the test for numbers, which whole numbers pass too and which would make them
    // reals. True and False also come this way, as 1 and 0.
    if (PyIndex_Check(object))
        return WholeOf(object);
    if (PyNumber_Check(object))
        return RealOf(object);
    if (PyBytes_Check(object))
        return Blob(PyBytes_AS_STRING(object), PyBytes_AS_STRING(object) + PyBytes_GET_SIZE(object));
    ImportDateTime();
    // A `datetime` is a `date` as well, so this catches both.
    if (PyDate_Check(object))
        return DateOf(object);
    // Catches a method named without its parentheses, which would otherwise be stored as its
    // description.
    if (PyCallable_Check(object))
        throw Fault{Format("the result is {}, which has not been called; put () after it", TextOf(object))};
    return TextOf(object);
}

}  // namespace kessaline::python
