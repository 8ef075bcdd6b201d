/*
 * Evaluates one expression for the rows of a table and writes the results into one field. For
 * plain values, three ways are tried in turn: the store computes the expression itself, one
 * statement changes the rows as it reaches them, or the rows are read and written back by id. A
 * way that did not do the work says so, and the next one takes over. Shapes have a way of their
 * own, for Python only. The same Calculation serves them all, and Execute commits the edit once,
 * after whichever way ran.
 */
#include "host/data/joined_table.h"
#include "host/expression/python_calculator.h"
#include "host/expression/stored_computation_of.h"
#include "host/expression/vb_calculator.h"
#include "platform/settings.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/code_blocks.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPCalculate final : public ToolComponent<GPCalculate> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculate",
        .classId = "E7F00040-43DF-47EF-A854-278F0A1DC711"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Field",
        .summary =
            "Writes the value of an expression into a field of every row. Other fields are written [name] in VB, "
            "and !name! in Python.",
    };

private:
    enum Index { InTable, TargetField, Expression, ExpressionType, CodeBlock, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView).Within(TablesDomain());
        list.Input("field", {2564, "Field Name"}, DataType::Field)
            .DependsOn(InTable)
            .FieldTypes(PlainFieldTypes({FieldType::Geometry, FieldType::Guid}));
        list.Input("expression", {2551, "Expression"}, DataType::SqlExpression)
            .DependsOn(InTable)
            .DependsOn(TargetField);
        list.Input("expression_type", {3007, "Expression Type"}, DataType::Text)
            .Optional("VB")
            .Keywords("VB,PYTHON,PYTHON_9.3");
        list.Input("code_block", {3045, "Code Block"}, DataType::Text).Optional();
        list.Derived("out_table", {2742, "Output Feature Class"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // Where Python may not run in this process, both the expression type and the code block
        // are disabled, and the checks on them are skipped.
        const bool codeIsAllowed = IsPythonAllowedInProcess();
        validation.EnableParameter(ExpressionType, codeIsAllowed);
        validation.EnableParameter(CodeBlock, codeIsAllowed);
        if (codeIsAllowed && IsPython(validation))
            CheckPythonCodeBlock(validation, CodeBlock);
        else if (codeIsAllowed && validation.Text(ExpressionType) == "VB" && CurrentInstallation() == "Morvane")
            validation.SetBadParameter(ExpressionType, msg::VbNotAvailable());

        if (!validation.HasError(InTable) && !validation.HasError(TargetField))
            validation.Check(TargetField, [&] {
                // Called for its exception alone: a name that cannot be resolved ends as a message
                // on the parameter, and the position is dropped.
                BaseFieldIndex(validation.DecodeTableView(InTable), validation.Text(TargetField));
            });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const int target = BaseFieldIndex(input, run.Text(TargetField));
        // Ends before the expression is compiled, so a mistake in the expression does not show
        // while there are no rows.
        if (input.IsEmpty())
            return run.Warn(msg::NoRowsToCalculate(input.text));

        // The findField callback refers to the local `input`, so the calculation must not outlive
        // this method.
        const Calculation calculation{.expression = run.Text(Expression),
                                      .codeBlock = AllowedCodeBlock(run, CodeBlock),
                                      .schema = input.table->Schema(),
                                      .findField = [&](StringView name) { return input.FindField(name); },
                                      .resultType = input.GetFields()[target].type,
                                      .randomSeed = run.GetEnvironment().RandomSeed(),
                                      .poll = run.Poller()};
        TableEdit edit = run.Edit(StoredTable(input));
        if (calculation.resultType == FieldType::Geometry)
            CalculateShapes(run, input, calculation, edit);
        else
            CalculateValues(run, input, calculation, target, edit);
        edit.Commit();
    }

    // Looks at the start only, so that PYTHON and PYTHON_9.3 are treated alike.
    static bool IsPython(const ParameterValues& values) {
        return StartsWithNoCase(values.Text(ExpressionType), "PYTHON");
    }

    static void CalculateValues(Execution& run, const TableSource& input, const Calculation& calculation, int target,
                                TableEdit& edit) {
        if (!IsPython(run) && !EqualsNoCase(run.Text(ExpressionType), "VB"))
            throw Error(msg::NotInDomain(run.Text(ExpressionType), "VB, PYTHON, PYTHON_9.3"));
        if (CalculateInTheStore(run, input, calculation, target, edit))
            return;
        std::unique_ptr<Calculator> calculator = IsPython(run) ? CompilePython(calculation) : CompileVb(calculation);
        // After NotRun the calculator has evaluated nothing yet and can be used below as it is.
        switch (CalculateInOneStatement(run, input, calculation, *calculator, target, edit)) {
            case Statement::Ran: return;
            case Statement::NotRun: break;
            // A code block may keep what earlier rows left, so the rows are computed again from the start.
            case Statement::Abandoned:
                calculator = IsPython(run) ? CompilePython(calculation) : CompileVb(calculation);
                break;
        }
        ForEachResult(
            run, input, calculation, *calculator, [&](const Row& row) { return calculator->Evaluate(row); },
            [&](ObjectId row, const std::optional<Variant>& value) {
                // A result without a value leaves the row as it is; it does not write a null.
                if (value)
                    edit.SetValue(row, target, *value);
            });
    }

    /// The values of the rows, computed by the store on its side where it computes the expression as the calculator
    /// does (see `StoredComputation`), so that neither the rows nor their new values come here. The rows that the store
    /// leaves are computed here, by their ids.
    static bool CalculateInTheStore(Execution& run, const TableSource& input, const Calculation& calculation,
                                    int target, TableEdit& edit) {
        // VB expressions, and inputs whose table is not the stored table itself, such as joins,
        // are left to the other ways.
        if (!IsPython(run) || input.table != StoredTable(input))
            return false;
        const std::optional<StoredComputation> computation = StoredComputationOfPython(calculation);
        const std::optional<IdSet> left =
            computation ? edit.UpdateComputed(input.filter, target, *computation) : std::nullopt;
        // `left` has three states: nothing if the expression has no stored form or the store did
        // not take it, an empty set if the store did all the rows, and otherwise the ids of the
        // rows still to be computed here.
        if (!left)
            return false;
        if (!left->empty()) {
            TableSource rest = input;
            // The ids narrow the filter that the input already has; they do not replace it.
            rest.filter.And(*left);
            const std::unique_ptr<Calculator> calculator = CompilePython(calculation);
            ForEachResult(
                run, rest, calculation, *calculator, [&](const Row& row) { return calculator->Evaluate(row); },
                [&](ObjectId row, const std::optional<Variant>& value) {
                    if (value)
                        edit.SetValue(row, target, *value);
                });
        }
        return true;
    }

    enum class Statement { Ran, NotRun, Abandoned };

    /// The values of the rows, computed as one statement of the store reaches each row, where the store can so change
    /// its rows and no rule on edits asks to see each: one pass where reading the rows and writing each by its id took
    /// two. The fields of a join come from the rows of its other table, kept by their keys.
    static Statement CalculateInOneStatement(Execution& run, const TableSource& input, const Calculation& calculation,
                                             Calculator& calculator, int target, TableEdit& edit) {
        // These are positions in the input, which for a join has the fields of both tables. A
        // table without a shape field gives no position to Find, and the count below then matches
        // nothing.
        const std::vector<int>& used = calculator.FieldsUsed();
        const auto* join = dynamic_cast<const JoinedTable*>(input.table.get());
        // Shapes are read one by one, as are the rows of a join of joins, or of a query on a join's fields.
        if (std::ranges::count(used, input.GetFields().Find(FieldType::Geometry)) ||
            (input.table != StoredTable(input) &&
             (!join || join->Definition().source != StoredTable(input) || !Trim(input.filter.whereClause).empty())))
            return Statement::NotRun;
        const std::optional<JoinedValues> joined =
            join ? std::optional<JoinedValues>(std::in_place, *join, used) : std::nullopt;
        // For a join, the statement reads the stored table's fields that JoinedValues asks for,
        // and Complete builds joinedRow from them. The calculator is given joinedRow, since it was
        // compiled for the fields of the join, while the result goes into `row`, the one the
        // statement writes.
        const std::vector<int>& fields = joined ? joined->SourceFields() : used;
        Row joinedRow;
        Progressor progress = run.Progress("Calculating", input);
        const bool isConstant = IsConstant(calculator, calculation);
        // Kept apart from `value`, because an evaluation may end without a value; it also tells
        // afterwards whether the calculator ran at all.
        bool computed = false;
        std::optional<Variant> value;
        const std::vector<int> writes{target};
        const std::optional<int64_t> changed = edit.UpdateInOneStatement(input.filter, fields, writes, [&](Row& row) {
            progress.Step();
            if (joined && !joined->Complete(row, joinedRow))
                return false;
            if (!computed || !isConstant)
                value = calculator.Evaluate(joined ? joinedRow : row);
            computed = true;
            if (!value)
                return false;
            row[target] = *value;
            return true;
        });
        // A count of 0 is still Ran, because the optional holds it. Without a count, a statement
        // given up at the third row is Abandoned, and one given up before the first evaluation is
        // NotRun.
        return changed ? Statement::Ran : computed ? Statement::Abandoned : Statement::NotRun;
    }

    static void CalculateShapes(Execution& run, const TableSource& input, const Calculation& calculation,
                                TableEdit& edit) {
        if (!IsPython(run))
            throw Error(msg::ExpressionFailed("VB cannot calculate shapes. Choose the expression type PYTHON_9.3."));
        const auto calculator = CompilePython(calculation);
        const GeometryDef& geometry = calculation.schema.geometry;
        const double defaultZ = DefaultZ(run.GetEnvironment(), geometry.spatialReference);
        ForEachResult(
            run, input, calculation, *calculator, [&](const Row& row) { return calculator->EvaluateShape(row); },
            [&](ObjectId row, Geometry shape) {
                // `shape` is a copy made for this row. A constant expression has one result for
                // all rows, and moving from that result itself could leave the second row without
                // its vertices.
                TransferAwareness(shape, geometry, defaultZ);
                edit.SetShape(row, std::move(shape));
            });
    }

    /// An expression without fields and without a code block is evaluated once.
    static bool IsConstant(const Calculator& calculator, const Calculation& calculation) {
        // A code block rules this out because its functions can keep state, such as a counter.
        // Without one, an expression that reads no field but draws a random number is drawn once,
        // and the rows computed with it share that number.
        return calculator.FieldsUsed().empty() && Trim(calculation.codeBlock).empty();
    }

    // Reads only the fields the calculator uses and hands each result to `write` with the id of
    // its row. The return type of `evaluate` decides what is passed on: an optional value or a
    // shape.
    template <class Evaluate, class Write>
    static void ForEachResult(Execution& run, const TableSource& input, const Calculation& calculation,
                              const Calculator& calculator, Evaluate evaluate, Write write) {
        const std::vector<int>& fields = calculator.FieldsUsed();
        const bool isConstant = IsConstant(calculator, calculation);
        const bool readsShapes = std::ranges::count(fields, input.GetFields().Find(FieldType::Geometry)) > 0;
        // The outer optional tells whether anything was evaluated yet. For plain values the result
        // is itself an optional, so a constant that came out without a value is still remembered
        // and not evaluated again.
        std::optional<std::invoke_result_t<Evaluate, Row>> result;
        // An expression that reads the shape computes with its vertices.
        const TableSource reading = input.Only(fields, readsShapes);
        for (const Row& row : run.Read(readsShapes ? reading.Usable() : reading)) {
            if (!result || !isConstant)
                result.emplace(evaluate(row));
            write(row.oid, *result);
        }
    }

    // The number set in the environment goes first. Without one the result is 0, unless 0 lies
    // outside the z domain, and then the lowest z: a domain from 10 to 500 gives 10, one from -100
    // to 9000 gives 0.
    static double DefaultZ(const Environment& environment, const SpatialReference& reference) {
        const auto [lowest, highest] = reference.ZDomain();
        return environment.Get(GPEnvConstants::c_outputZValue)
            .Number()
            .value_or(lowest > 0 || highest < 0 ? lowest : 0);
    }
};

template struct ClassRecordOf<GPCalculate>;

}  // namespace kessaline
