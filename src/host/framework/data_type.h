#pragma once

#include "host/framework/domain.h"

namespace kessaline {

class Environment;

enum class Direction { Input = 0, Output = 1 };

/// The text shown for a parameter or a column, with its number in the string table.
struct Label {
    int id = 0;
    StringView text;
};

/// What a value's text is read against.
struct ValueContext {
    const Environment& environment;
    const Domain& domain;
    Direction direction = Direction::Input;
    /// The datasets that the parameter depends on, in which a field is looked up.
    std::span<const DataElement* const> datasets;
    /// The label of the parameter whose value is read, for messages; empty for an environment setting.
    StringView parameter;
    /// How the parameter's value is written, in its own terms, where the words of its type say too little (such as
    /// what the two numbers of a point stand for); a text of the wrong form is refused with these words.
    StringView form;
};

/// A kind of value. The set is open: a subsystem makes its own types from a name and a reader.
class DataType {
public:
    /// Makes a value of a text that is not empty; throws when the text has not the type's form.
    using Reader = std::function<Value(const String& text, const ValueContext&)>;
    /// Returns why a value that could be read cannot be used, such as that it names nothing.
    using Checker = std::function<std::optional<Message>(const Value&, const ValueContext&)>;

    struct Column;

    DataType(String name, Reader read, Checker check = {});

    /// Takes the first of its members that can read and use the text.
    static DataType Composite(std::vector<DataType> members);
    static DataType MultiValue(DataType member);
    static DataType ValueTable(std::vector<Column> columns);

    const String& Name() const;
    /// Those of a value table; no other type has any.
    std::span<const Column> Columns() const;

    /// Nothing and "#" are the empty value. A keyword of the context's domain is read as what it stands for.
    Value Read(StringView text, const ValueContext& context) const;
    /// The type's own check, then the domain's. The empty value passes.
    std::optional<Message> Check(const Value& value, const ValueContext& context) const;
    /// Why `text` cannot be read as a value of the type, saying how one is written; none where it can.
    std::optional<Message> FormRefusal(StringView text, const ValueContext& context) const;

    // The content of each type's values (see `Value::As`) is named where it has one.
    static const DataType Text, SqlExpression, Any;
    static const DataType Long;              ///< int64_t, of at most 32 bits
    static const DataType Double;            ///< double
    static const DataType Boolean;           ///< bool
    static const DataType Date;              ///< DateTime
    static const DataType LinearUnit;        ///< LinearDistance
    static const DataType ArealUnit;         ///< ArealMeasure
    static const DataType Point;             ///< WKSPoint
    static const DataType TileSize;          ///< std::array<int, 2>: columns and rows, whole numbers above 0
    static const DataType Envelope;          ///< WKSEnvelope
    static const DataType Extent;            ///< Extent: an envelope, a dataset, MAXOF or MINOF
    static const DataType CoordinateSystem;  ///< SpatialReference, with domains and precisions
    static const DataType Field;             ///< Field, when the dataset that the parameter depends on has it
    static const DataType FieldInfo;         ///< FieldInfo
    /// PasswordSource. A password given as text is refused, since others could read it in the command line.
    static const DataType Password;

    // All of these hold a `DatasetValue`. As outputs, the layer types name a layer and the others a path.
    static const DataType FeatureLayer;  ///< a feature class or a layer of one
    static const DataType TableView;     ///< anything that has rows
    static const DataType Layer;         ///< a layer or a table view of the session, but no dataset
    static const DataType FeatureClass, Table, FeatureDataset, Workspace, Folder, File, RasterDataset, RasterLayer;
    /// A .lyr file, which names its path whatever the current workspace.
    static const DataType LayerFile;
    /// A file that is written whether or not it exists, such as a log: an existing one is written anew without
    /// `--overwrite`.
    static const DataType NewOrExistingFile;
    /// As an output, a new raster dataset, or a raster catalog or an item of one that it adds to or replaces.
    static const DataType RasterDatasetOrCatalog;
    static const DataType Dataset;  ///< anything that has a path, or a layer
    static const DataType Topology, GeometricNetwork, RelationshipClass;
    /// A feature class of rasters (see `RasterCatalog`), or a layer of one; as an output, a path or a layer.
    static const DataType RasterCatalog, RasterCatalogLayer;
    /// The catalog and tables of a mosaic dataset (see `MosaicDataset`); as an output, a path.
    /// A cell size: a number, or a raster whose cells are taken; `CellSizes` also a width and a height ("10 20"). The
    /// value is the text, or the raster's dataset.
    static const DataType CellSize, CellSizes;
    static const DataType MosaicDataset;
    /// A layer of the session that shows a mosaic dataset (see `RasterSource`), or a mosaic dataset; as an output, the
    /// layer's name.
    static const DataType MosaicLayer;
    /// As an output, names a group of the session's layers (see `LayerStore::AddGroup`).
    static const DataType GroupLayer;

private:
    struct Definition;
    /// Lists and composites leave the domain to their members.
    static DataType Nesting(String name, Reader read, Checker check, std::vector<Column> columns);

    std::shared_ptr<const Definition> m_definition;
};

struct DataType::Column {
    Label label;
    DataType type;
};

}  // namespace kessaline
