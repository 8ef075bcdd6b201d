#pragma once

#include <map>

#include "tools/annotation/anno_function_base.h"
#include "tools/annotation/source_texts.h"

namespace kessaline {

/// Import Coverage Annotation and Import CAD Annotation: the text of coverages or drawings becomes one annotation
/// class of a geodatabase. The two differ only in the sources that they take, which of a source's fields they carry,
/// how a source's features are grouped into levels, and how a text is read.
///
/// - Each level (a coverage level, a drawing's layer) becomes an annotation class of its own, or all text goes into one
///   class "Default". A class's first text brings its symbol; texts of other source symbols get symbols of their own,
///   or with MATCH_FIRST_INPUT, in sources after the first, the class's "<class>_Mismatch" symbol.
/// - A text's shape is its outline (see `host/data/annotation/text_extent.h`); a symbol's size is the text's height in
///   points at the reference scale.
/// - The output appears whole at the end, with its classes, subtypes and indexes; a failed or cancelled run leaves
///   nothing.
class GPImportAnno : public GPAnnoFunctionBase {
protected:
    enum Index {
        Inputs,
        Output,
        ReferenceScale,
        UseLevels,
        MatchSymbols,
        RequireSymbol,
        FeatureLinked,
        LinkedClass,
        AutoCreate,
        AutoUpdate
    };

    /// Whether a source is of the tool's kind.
    virtual bool IsSource(const TableSource& source) const = 0;
    /// Whether a source's field at `position` is carried into the output, and under which name.
    virtual bool MapSourceField(int position, String& name) const = 0;
    /// Prepares the reading of a source's levels.
    virtual void BindLevelField(const TableSource& source) = 0;
    /// The level of a feature, -1 for none, and its name.
    virtual int GetFeatureLevel(const Row& feature) = 0;
    virtual String GetFeatureLevelName(const Row& feature) const = 0;
    /// The text of a feature; none when it has no text or no place.
    virtual std::optional<SourceText> ReadText(const TableSource& source, const Row& feature) const = 0;
    /// The name of a source in messages.
    virtual String SourceName(const TableSource& source) const = 0;
    /// Forgets what one run has learnt of its sources.
    virtual void ResetRun() {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override;
    void Validate(Validation& validation) override;
    void Execute(Execution& run) override;

    struct Source;
    struct ClassRecord {
        int classId = -1;
        int mismatchSymbolId = -1;
        std::map<int, int> symbols;
    };
    /// The symbol and class that a text takes; none for a feature without a text.
    struct Choice {
        int symbolId = -1;
        int classId = -1;
    };
    struct Conversion;

    std::vector<Source> OpenSources(const ParameterValues& values) const;
    /// The annotation fields, then the carried fields of the sources; fills each source's field map.
    Fields PlanFields(std::vector<Source>& sources) const;
    /// The common coordinate system of the sources; throws 653 when two differ.
    static SpatialReference CommonSpatialReference(const std::vector<Source>& sources);
    /// Goes through the sources' texts twice: without `insert` it makes the classes and symbols that they need, and
    /// notes which each text takes; with it, it hands on each text as a row of the planned fields.
    void ConvertSources(Execution& run, std::vector<Source>& sources, Conversion& conversion,
                        const std::function<void(Row)>& insert);
    /// A free name in the scratch workspace, else the current one, where that is a geodatabase: the first input's
    /// name and the tool's, numbered from 1 when taken. None where neither setting is a geodatabase.
    void SuggestOutputName(Validation& validation) const;
    /// Throws 163 unless the linked class lies in the output's workspace and feature dataset.
    static void CheckLinkedFeatureClass(const ParameterValues& values);
    /// The class and symbol of a text, made where it is the first to need them.
    Choice Choose(Conversion& conversion, const Row& feature, const SourceText& text, bool addNewSymbols);
    static void PlanPositions(Conversion& conversion);
    /// Sets a text's shape and annotation fields; on any thread.
    static void FillRow(const Conversion& conversion, const SourceText& text, Choice choice, Row& row);
    int AddSymbol(Conversion& conversion, const SourceText& text, const String& name) const;
};

}  // namespace kessaline
