#pragma once

#include "host/data/annotation/annotation_class.h"
#include "server/tool_component.h"

namespace kessaline {

/// What the annotation tools share: the checks of an annotation class and its workspace, the unique names of fields
/// and classes, and the upgrade of a class's schema within an edit.
class GPAnnoFunctionBase : public GPFunctionBase {
public:
    /// The name itself when `taken` refuses it not, else the first of "<name>_1", "<name>_2", ... that it does not,
    /// each made from the name as given; `taken` compares as its caller needs.
    static String MakeUniqueName(StringView name, const std::function<bool(StringView)>& taken);

protected:
    /// The two options of feature-linked annotation, disabled until they apply.
    static void AddFeatureLinkedOptions(ParameterListBuilder& list);
    /// A copy of a field of an input, as an output gets it: nullable, not required, without a domain.
    static Field CopiedField(const Field& field, String name);
    /// A new annotation class of polygons at an output parameter, of `fields` (those of `AnnotationFields` first), with
    /// its extension, indexes and class subtypes; the annotation fields get their domains where the workspace exists
    /// and keeps domains. It appears at `Commit`.
    static FeatureOutput CreateAnnotationClass(Execution& run, int output, const Fields& fields,
                                               const SpatialReference& reference, const AnnotationExtension& extension);
    /// Inserts rows of values in the order of the fields that the class was made with.
    static void InsertRows(FeatureOutput& output, int fieldCount, std::vector<Row>& rows);
    static void InsertRow(FeatureOutput& output, const std::vector<int>& positions, Row row);

    /// Throws 15 unless the class lies in a geodatabase, and 430 unless it is an annotation class that we can read.
    static void CheckAnnotationClass(const FeatureSource& input);
    /// Throws 15 unless `format` is that of a geodatabase.
    static void CheckGeodatabaseRelease(DataFormat format, StringView text);
    /// The class's extension; throws 430 when it has none that can be read.
    static AnnotationExtension ReadExtension(const FeatureSource& input);
    /// The same for a class that is only read: one of another program, whose extension is closed to us, has none of
    /// its classes and symbols, and its features are read from their fields (see `ElementOfFeature`).
    static AnnotationExtension ReadExtensionToRead(const FeatureSource& input);
    /// The annotation fields that `fields` lack, nullable; throws 56, naming it, at the first that `fields` have with
    /// another type.
    static Fields MissingAnnotationFields(const Fields& fields);
    /// Adds to the workspace the annotation domains that the fields name and it lacks; a workspace without domains gets
    /// none. Those added go again once the run is done where no field names them, as where it failed before its class
    /// or fields took effect.
    static void AddAnnotationDomains(Execution& run, const WorkspacePtr& workspace, const Fields& fields);
    /// The field with its annotation domain where the workspace holds domains.
    static Field WithDomain(Field field, Workspace& workspace);
    /// "AnnoClassID_Index" on AnnotationClassID and "Status_Index" on Status.
    static std::vector<TableIndex> AnnotationIndexes();
    /// Whether a table of the format can have the index.
    static bool CanHoldIndex(DataFormat format, const TableIndex& index);
    /// The indexes of `AnnotationIndexes`, where the table has none of that name and its format can hold them.
    static void AddAnnotationIndexes(AutoEditSession& edit);
    /// With two classes or more, the class id field becomes the subtype field, and each class a subtype of its id and
    /// name; the first class's id is the default. Subtypes that `existing` has on that field keep their names, and
    /// subtypes on another field stay as they are.
    static Subtypes ClassSubtypes(const AnnotationExtension& extension, const Subtypes& existing = {});
    /// `ClassSubtypes` of the table's own, where they change.
    static void AddClassSubtypes(AutoEditSession& edit, const AnnotationExtension& extension);
};

}  // namespace kessaline
