/*
 * Creates a topology in a feature dataset, or resets the one already at that path. Validation
 * refuses an unfit name before it looks at the output as a whole. Execution works out the path,
 * checks the output, and only then replaces or creates, passing the same tolerance on either way.
 */
#include "host/data/field_checker.h"
#include "server/output_location.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPCreateTopology final : public ToolComponent<GPCreateTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateTopology",
        .classId = "0D9254C8-1BE2-40B6-BF7C-E3E1955861E5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Topology",
        .summary = "Creates an empty topology in a feature dataset, with the cluster tolerance within which its "
                   "feature classes are taken to coincide.",
    };

private:
    enum Index { InDataset, OutName, ClusterTolerance, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2400, "Input Feature Dataset"}, DataType::FeatureDataset);
        list.Input("out_name", {2402, "Output Topology"}, DataType::Text);
        list.Input("in_cluster_tolerance", {2399, "Cluster Tolerance"}, DataType::Double).Optional();
        list.Derived("out_topology", {2402, "Output Topology"}, DataType::Topology);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // A name that the workspace refuses is told as the topology's own finding.
        if (const DataElement* dataset = validation.Element(InDataset); dataset && validation.Has(OutName)) {
            const String& name = validation.Text(OutName);
            // The checker gives back a name that the format can take, so any difference from the
            // name given means that it was refused. The return keeps this finding and leaves out
            // the output check below.
            if (FieldChecker(dataset->format).ValidTableName(name) != name)
                return validation.SetBadParameter(OutName, msg::TopologyNameInvalid(name));
        }
        ValidateOutputName(validation, InDataset, OutName, OutTopology, DatasetKind::Topology);
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, InDataset, OutName, DatasetKind::Topology);
        // A tolerance of 0 or less stands for the feature dataset's XY tolerance.
        const double tolerance = run.Double(ClusterTolerance).value_or(-1.0);
        // This comes before the steps below that reset or delete what is at the path.
        run.CheckOutput(path);
        run.Inform(msg::CreatingTopology());
        run.CheckMayCommit();
        OnFailure(msg::CannotCreateTopology(path), [&] {
            // A topology that is replaced is emptied in one step, so that a failure leaves it as it was.
            if (topology::Topology::IsTopology(path))
                return topology::Topology::Open(path).Reset(tolerance);
            // Only a dataset that is not a topology gets this far, and it must go before Create
            // can use its name.
            if (DatasetExists(path))
                DeleteDataset(path);
            topology::Topology::Create(run.Path(InDataset), run.Text(OutName), tolerance);
        });
        run.Set(OutTopology, path);
    }
};

template struct ClassRecordOf<GPCreateTopology>;

}  // namespace kessaline
