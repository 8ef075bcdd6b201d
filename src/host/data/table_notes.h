#pragma once

#include "host/data/schema.h"

namespace kessaline {

/// What we know of a table beyond what its format stores, kept beside it as JSON. Other programs may change the table
/// without them, so each note counts only while the stored table still agrees with it.
struct TableNotes {
    Fields fields;
    /// With its domains and precisions.
    std::optional<SpatialReference> reference;
    /// The format's own record of the coordinate system when `reference` was noted.
    String storedSystem;
    /// In a database: whether it is a table of the geodatabase, and not a plain one.
    bool registered = false;
    /// Of the first table of a composite dataset: its name and its `CompositeDefinition`, as text.
    String compositeName, composite;
    /// Where the format has no place of its own for them.
    Subtypes subtypes;
    EditorTracking tracking;
    FeatureType featureType = FeatureType::Simple;
    /// Of an annotation class, as `TableSchema::annotation`.
    String annotation;
    /// Of the spatial index; they count only while the table has one.
    SpatialGrid spatialGrid{};

    /// Empty notes for a text that is not ours. Throws on one of ours that cannot be read, saying what is wrong in it.
    static TableNotes Parse(StringView text);
    String Text() const;

    /// The note on a field of this name; null when there is none.
    const Field* Of(StringView name) const;
    /// None when the coordinate system has been changed since.
    std::optional<SpatialReference> ReferenceFor(StringView systemNow) const;
};

}  // namespace kessaline
