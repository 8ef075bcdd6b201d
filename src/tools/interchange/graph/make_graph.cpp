/*
 * Builds a graph from a template and a table of series, and puts it into the session's store under
 * the output name. While the parameters are edited, the template fills in the series table and
 * proposes a name, and validation checks the rows against the template's series. The run resolves
 * the template again, lays the rows over its series and has `graph::Update` bring the graph up to
 * date from them. The store is changed in the last step, so a run that fails or is cancelled
 * earlier leaves the session's graphs as they were.
 */
#include "host/graph/messages.h"
#include "server/tool_component.h"
#include "tools/interchange/graph/graph_values.h"

namespace kessaline {

class GPMakeGraph final : public ToolComponent<GPMakeGraph> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeGraph",
        .classId = "6D6874B9-B43B-4BBF-8B15-A691BF530E4D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Graph",
        .summary = "Makes a graph of the session from a graph template and the tables, fields and colours of its "
                   "series.",
    };

private:
    // These are the positions of the parameters, so they must keep the order of the calls in
    // ParameterInfo.
    enum Index { Template, Series, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_graph_template_source", {163, "Input graph template or graph"},
                   DataType::Composite({GraphType(), DataType::File}));
        list.Input("in_datasets", {164, "Input series"}, SeriesTableType()).DependsOn(Template);
        list.Output("out_graph_name", {165, "Output graph name"}, GraphType());
    }

    /// The series table follows the template until the user changes it, and the output is named after the template.
    void UpdateParameters(Validation& validation) override {
        if (!validation.Has(Template))
            return;
        const std::optional<graph::Graph> made = GraphIfAny(validation.Text(Template));
        if (!made)
            return;
        if (!validation.IsAltered(Output))
            validation.Set(Output, FreeGraphName(validation.Text(Template)));
        // An empty table is filled in any case. A filled one is replaced when the template has
        // just changed and the user has not edited the table.
        const bool follows =
            !validation.Has(Series) || (!validation.IsValidated(Template) && !validation.IsAltered(Series));
        if (follows && !made->series.empty())
            validation.Set(Series, SeriesTableText(*made));
    }

    void Validate(Validation& validation) override {
        // This comes first because the checks below ask for the errors it sets, and add their own
        // just where there is none.
        validation.InternalValidate();
        if (!validation.HasError(Template))
            if (auto refusal = GraphFileRefusal(validation.Text(Template), {"grf", "tee"}))
                validation.SetBadParameter(Template, *refusal);
        // The refusal set above counts as an error here, so a file of the wrong type is never
        // opened.
        if (!validation.Has(Template) || validation.HasError(Template))
            return;
        const std::optional<graph::Graph> made = GraphIfAny(validation.Text(Template));
        if (!made)
            return;
        // The fit with the template has the last word on the series table: when the rows fit, a
        // message already set on it is cleared. A table without rows fits any template here; the
        // run refuses it if the template has no series.
        if (const auto problem = SeriesTableProblem(*made, SeriesRows(validation[Series])))
            validation.SetBadParameter(
                Series,
                msg::GraphInputInvalid(problem->empty() ? "Input series parameters are not complete." : *problem));
        else
            validation.ClearMessage(Series);
    }

    void Execute(Execution& run) override {
        const String name = run.Text(Output);
        // Asked before any table is read, so that a name in use fails at once.
        if (graph::GraphStore::Session().Find(name) && !run.GetEnvironment().overwriteOutputs)
            throw Error(msg::OutputExists(name), E_FAIL);
        graph::Graph made = GraphOf(run.Text(Template));
        const std::vector<StringArray> rows = SeriesRows(run[Series]);
        if (made.series.empty()) {
            // A graph without series takes one of its own kind from each row.
            if (rows.empty())
                throw Error(msg::GraphInputInvalid("Input Data"), E_FAIL);
            made.series.resize(rows.size(), graph::Series{.kind = made.kind});
        }
        // Series beyond the last row keep the template's values. A row replaces the values of its
        // series as a whole, so a cell left empty does not fall back to the template's.
        for (size_t row = 0; row < rows.size() && row < made.series.size(); ++row)
            made.series[row].values = rows[row];
        run.CheckTrackCancel();
        const std::vector<graph::RowsLeftOut> leftOut = graph::Update(made, run.Poller());
        // The counts come in the order of the series, so one index serves both.
        for (size_t i = 0; i < leftOut.size(); ++i) {
            const graph::Series& series = made.series[i];
            // One row gives "1 row of roads has no number in the y field LEN, so the graph shows
            // no point for it."; three give "3 rows", "have" and "them".
            const auto warn = [&](int64_t rows, int field, StringView axis) {
                if (rows > 0)
                    run.Warn(Format("{} {} of {} {} no number in the {} field {}, so the graph shows no point for {}.",
                                    rows, rows == 1 ? "row" : "rows", series.Value(graph::c_datasetParameter),
                                    rows == 1 ? "has" : "have", axis, series.Value(field), rows == 1 ? "it" : "them"));
            };
            warn(leftOut[i].withoutY, graph::c_yParameter, "y");
            warn(leftOut[i].withoutX, graph::c_xParameter, "x");
        }
        run.CheckMayCommit();
        graph::GraphStore::Session().Add(name, std::move(made));
    }

    /// The template's name, or its file's, with a number where the session has a graph of it already.
    static String FreeGraphName(const String& template_) {
        const std::filesystem::path path(template_);
        // A session graph's name is taken whole, since `stem` would cut "rain.north" to "rain".
        const String base = graph::GraphStore::Session().Find(template_) ? template_ : path.stem().string();
        // The number is added even when the base itself is free: "rain.grf" gives "rain_1", or
        // "rain_2" when the session has a "rain_1".
        for (int n = 1;; ++n) {
            const String name = Format("{}_{}", base, n);
            if (!graph::GraphStore::Session().Find(name))
                return name;
        }
    }
};

template struct ClassRecordOf<GPMakeGraph>;

}  // namespace kessaline
