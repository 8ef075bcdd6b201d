#include "host/expression/python/module.h"

#include "host/expression/python/field_references.h"
#include "host/expression/python/plain_code.h"
#include "host/expression/python/shapes.h"
#include "host/expression/python/values.h"

namespace kessaline::python {
namespace {

/// The compiled expression, as a function of the fields that it uses.
class Function {
public:
    explicit Function(Object object = nullptr) : m_object(std::move(object)) {}
    Function& operator=(Function&&) = default;

    /// The code block's globals and functions refer to each other, so only emptying them frees what it holds and
    /// closes the files that it has opened.
    ~Function() {
        if (!m_object)
            return;
        const InterpreterLock lock;
        PyDict_Clear(PyFunction_GetGlobals(m_object.get()));
        m_object.reset();
    }

    PyObject* Get() const { return m_object.get(); }

private:
    Object m_object;
};

class EmbeddedCalculator final : public PythonCalculator {
public:
    explicit EmbeddedCalculator(const Calculation& calculation)
        : m_shapeField(calculation.schema.fields.Find(FieldType::Geometry)),
          m_shapeType(calculation.schema.geometry.type),
          m_wantsText(calculation.resultType == FieldType::Text),
          m_watchdog(calculation.poll) {
        Run(nullptr, [&] {
            const Object globals = NewGlobals();
            m_function = Function(CompileFunction(calculation, globals.get()));
            RunSource("import datetime, math, time", "prelude", Py_file_input, globals.get());
            if (calculation.randomSeed) {
                const String seeding = Format("__import__('random').seed({})", *calculation.randomSeed);
                RunSource(seeding, "prelude", Py_file_input, globals.get());
            }
            RunSource(calculation.codeBlock, "code block", Py_file_input, globals.get());
            if (!m_shapeField || std::ranges::count(FieldsUsed(), *m_shapeField) == 0)
                m_plain = PlainCode::Of(calculation.codeBlock, m_source);
            return true;
        });
    }

    std::optional<Variant> Evaluate(const Row& row) override {
        if (m_plain && m_plain->IsTried()) {
            if (auto value = m_plain->Evaluate(row, FieldsUsed(), m_wantsText))
                return value;
        }
        return Run(&row, [&] {
            const Object result = Call(row);
            // A text can hold a whole number of any size, and spells a truth value out.
            return m_wantsText && PyLong_Check(result.get()) ? TextOf(result.get()) : FromPython(result.get());
        });
    }

    Geometry EvaluateShape(const Row& row) override {
        return Run(&row, [&] { return ShapeFromPython(Call(row).get(), m_shapeType); });
    }

    bool IsComputedWithoutTheInterpreter() const override { return m_plain && m_plain->IsTried(); }

private:
    template <class Work>
    std::invoke_result_t<Work> Run(const Row* row, Work work) {
        try {
            return m_watchdog.Guard(work);
        } catch (const Fault& fault) {
            Fail(fault.text + ".", row);
        }
    }

    static String VariableOf(int field) { return Format("_field{}_", field); }

    /// The longest run of dotted names that is a field's name is the field; the rest are attributes of its value, which
    /// are null if that is.
    std::optional<String> Bind(const Calculation& calculation, StringView reference) {
        const auto isPartOfName = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; };
        for (size_t end = reference.size(); end != 0 && end != StringView::npos; end = reference.rfind('.', end - 1)) {
            const StringView attributes = reference.substr(end);
            if (!std::ranges::all_of(attributes, isPartOfName) || attributes.ends_with('.'))
                break;
            if (const auto field = UseField(calculation, reference.substr(0, end))) {
                return attributes.empty() ? Format("({})", VariableOf(*field))
                                          : Format("(None if {0} is None else {0}{1})", VariableOf(*field), attributes);
            }
        }
        return std::nullopt;
    }

    /// Of a measure such as "shape.area@squarekilometers": units are not converted, so the way to the one asked. A
    /// degree of longitude shrinks towards the poles, so no factor turns degrees into a length or an area.
    static String DescribeUnitGiven(const Calculation& calculation, StringView name) {
        const SpatialReference& reference = calculation.schema.geometry.spatialReference;
        const StringView measure = name.substr(0, name.find('@'));
        if (reference.IsGeographic()) {
            const bool isArea = EndsWithNoCase(measure, ".area");
            return Format("!{}! names a unit, but the shapes are in degrees ({}), and no factor turns {} into {}, as a "
                          "degree of longitude shrinks towards the poles: Project the data to {} coordinate system "
                          "first, and write !{}! there",
                          name, reference.Name(), isArea ? "square degrees" : "degrees",
                          isArea ? "an area" : "a length", isArea ? "an equal-area" : "a projected", measure);
        }
        const String unit = reference.IsUnknown() || reference.MetersPerUnit() <= 0
                                ? String()
                                : Format(", which is {} m", NumberText(reference.MetersPerUnit()));
        return Format("!{}! names a unit, but measures are in the unit of the coordinates{} (for an area, its square), "
                      "and are not converted: write !{}! times the factor from that unit to the one wanted",
                      name, unit, measure);
    }

    Object CompileFunction(const Calculation& calculation, PyObject* globals) {
        const String body = ReplaceFieldReferences(Trim(calculation.expression), [&](StringView name, bool inText) {
            auto code = Bind(calculation, name);
            if (!code && !inText)
                throw Fault{name.find('@') == StringView::npos ? DescribeMissingField(calculation, name)
                                                               : DescribeUnitGiven(calculation, name)};
            return code;
        });
        CompileSource(body, "expression", Py_eval_input);  // it must be one expression on its own
        StringArray parameters;
        std::ranges::transform(FieldsUsed(), std::back_inserter(parameters), VariableOf);
        m_source = Format("lambda {}: ({}\n)", Join(parameters, ", "), body);
        return RunSource(m_source, "expression", Py_eval_input, globals);
    }

    Object Call(const Row& row) const {
        const Object arguments = Own(PyTuple_New(std::ssize(FieldsUsed())));
        for (Py_ssize_t i = 0; int field : FieldsUsed()) {
            Object value = field == m_shapeField ? NewShape(row.shape) : ToPython(row[field]);
            PyTuple_SET_ITEM(arguments.get(), i++, value.release());
        }
        return Own(PyObject_CallObject(m_function.Get(), arguments.get()));
    }

    std::optional<int> m_shapeField;
    GeometryType m_shapeType;
    bool m_wantsText;
    Watchdog m_watchdog;
    String m_source;
    Function m_function;
    /// Computes rows where the code is plain enough, without the interpreter's lock.
    std::unique_ptr<PlainCode> m_plain;
};

std::unique_ptr<PythonCalculator> Compile(const Calculation& calculation) {
    return std::make_unique<EmbeddedCalculator>(calculation);
}

std::optional<String> Check(StringView codeBlock) {
    const InterpreterLock lock;
    try {
        CompileSource(String(codeBlock), "code block", Py_file_input);
        return std::nullopt;
    } catch (const Fault& fault) {
        return fault.text + ".";
    }
}

}  // namespace

extern "C" const Module c_kessalinePythonModule{Compile, Check};

}  // namespace kessaline::python
