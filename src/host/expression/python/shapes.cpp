/*
 * Wraps a geometry in a Python object and turns what Python gives back into a geometry. NewShape
 * copies the geometry to the heap, and GetAttribute computes each attribute afresh from that copy
 * through the table `c_attributes`, until Destroy frees it. ShapeFromPython goes the other way: it
 * copies the geometry out of such an object, or gathers nested sequences into paths and builds a
 * geometry of the type asked for. Python's errors and C++ exceptions must not mix, so GetAttribute
 * turns the latter into the former.
 */
#include "host/expression/python/shapes.h"

#include "host/geometry/centroid.h"
#include "host/geometry/rings.h"
#include "platform/fault.h"

namespace kessaline::python {
namespace {

// Python calls `__getattr__` only after its ordinary lookup has failed, so `point.X` is found at
// once and `point.x` goes through the search that ignores case.
constexpr char c_records[] = R"(
from collections import namedtuple

def record(name, fields):
    def in_any_case(self, wanted):
        for field, value in zip(self._fields, self):
            if field.lower() == wanted.lower():
                return value
        raise AttributeError(f"{name} has no attribute {wanted}, only {', '.join(self._fields)}")
    return type(name, (namedtuple(name, fields),), {"__getattr__": in_any_case, "__slots__": ()})

Point = record("Point", "X Y Z M")
Extent = record("Extent", "XMin YMin XMax YMax width height")
)";

// Gives a borrowed reference, which callers must not release. The source runs once, at the first
// call, and its globals are never released, which keeps the types alive.
PyObject* RecordType(const char* name) {
    static PyObject* const globals = [] {
        Object created = NewGlobals();
        RunSource(c_records, "shapes", Py_file_input, created.get());
        return created.release();
    }();
    return PyDict_GetItemString(globals, name);
}

// NaN stands for a value that is not there, so it becomes None.
Object NewNumber(double value) {
    return Own(std::isnan(value) ? Py_NewRef(Py_None) : PyFloat_FromDouble(value));
}

// X and Y are passed as plain doubles, while Z and M go through NewNumber, so a vertex without
// them shows None there.
Object NewPoint(const Vertex& vertex) {
    return Own(PyObject_CallFunction(RecordType("Point"), "ddOO", vertex.x, vertex.y, NewNumber(vertex.z).get(),
                                     NewNumber(vertex.m).get()));
}

Object NewExtent(const WKSEnvelope& box) {
    return Own(PyObject_CallFunction(RecordType("Extent"), "dddddd", box.xMin, box.yMin, box.xMax, box.yMax,
                                     box.Width(), box.Height()));
}

// PyList_SET_ITEM takes over the reference, hence the `release`. If `makeItem` throws, the list is
// freed with its remaining slots still null, which Python allows.
template <class MakeItem>
Object NewList(size_t count, MakeItem makeItem) {
    Object list = Own(PyList_New(static_cast<Py_ssize_t>(count)));
    for (size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(list.get(), i, makeItem(i).release());
    return list;
}

Object NewPoints(const Geometry& shape, PathRange range) {
    return NewList(range.Size(), [&](size_t i) { return NewPoint(shape.VertexAt(range.begin + i)); });
}

using Shape = const Geometry&;

// GetAttribute searches this in order and lists its names when none fits, so a new attribute needs
// only a new entry. Results are not kept: a script that reads `points` twice builds the list
// twice.
constexpr std::pair<StringView, Object (*)(Shape)> c_attributes[] = {
    {"area", [](Shape s) { return NewNumber(s.Area()); }},
    {"length", [](Shape s) { return NewNumber(s.Length()); }},
    {"centroid", [](Shape s) { return NewPoint(Centroid(s)); }},
    {"labelPoint", [](Shape s) { return NewPoint(s.Type() == GeometryType::Polygon ? LabelVertex(s) : Centroid(s)); }},
    {"extent", [](Shape s) { return NewExtent(s.Envelope()); }},
    {"firstPoint", [](Shape s) { return NewPoint(s.VertexAt(0)); }},
    {"lastPoint", [](Shape s) { return NewPoint(s.VertexAt(s.VertexCount() - 1)); }},
    {"points",
     [](Shape s) {
         // One flat list over all paths; `paths` keeps them apart.
         return NewPoints(s, {0, s.VertexCount()});
     }},
    {"paths", [](Shape s) { return NewList(s.PathCount(), [&](size_t i) { return NewPoints(s, s.Path(i)); }); }},
    {"pointCount", [](Shape s) { return Own(PyLong_FromSize_t(s.VertexCount())); }},
    {"partCount", [](Shape s) { return Own(PyLong_FromSize_t(s.PartCount())); }},
    {"isMultipart", [](Shape s) { return Own(PyBool_FromLong(s.PartCount() > 1)); }},
    {"type", [](Shape s) { return NewText(ToLower(GeometryTypeName(s.Type()))); }},
};

// `base` must stay first, because a pointer to the object is cast to and from a pointer to
// PyObject. The object owns `shape`.
struct ShapeObject {
    PyObject base;
    const Geometry* shape;
};

// Returns the pointer itself by reference so that NewShape can set it. The object must be of
// ShapeType, which is not checked here.
const Geometry*& ShapeOf(PyObject* object) {
    return reinterpret_cast<ShapeObject*>(object)->shape;
}

/// Python calls it, so no exception may leave it.
PyObject* GetAttribute(PyObject* self, PyObject* name) {
    try {
        const String wanted = TextOf(name);
        // Names such as `__class__` belong to Python's own machinery, whose lookup also sets its
        // own error.
        if (wanted.starts_with("__"))
            return PyObject_GenericGetAttr(self, name);
        StringArray known;
        for (const auto& [attribute, get] : c_attributes) {
            if (EqualsNoCase(attribute, wanted))
                return get(*ShapeOf(self)).release();
            known.emplace_back(attribute);
        }
        const String text = Format("a shape has no attribute {}, only {}", wanted, Join(known, ", "));
        PyErr_SetString(PyExc_AttributeError, text.c_str());
    } catch (const Fault& fault) {
        PyErr_SetString(PyExc_RuntimeError, fault.text.c_str());
    } catch (const std::exception& failure) {
        PyErr_SetString(PyExc_RuntimeError, CauseText(failure).c_str());
    }
    // Null with an error set is how Python learns that the lookup failed.
    return nullptr;
}

void Destroy(PyObject* self) {
    // An instance of a type made at run time holds a reference to that type. This takes it over
    // and, being destroyed last, drops it only after the object's memory is freed.
    const Object type(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    delete ShapeOf(self);
    PyObject_Free(self);
}

// The type is made once and kept. Scripts cannot instantiate it, so its objects come from
// NewShape.
PyTypeObject* ShapeType() {
    static PyType_Slot slots[] = {
        {Py_tp_getattro, reinterpret_cast<void*>(GetAttribute)}, {Py_tp_dealloc, reinterpret_cast<void*>(Destroy)}, {}};
    static PyType_Spec description{"kessaline.Shape", sizeof(ShapeObject), 0, Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    static PyObject* const type = Own(PyType_FromSpec(&description)).release();
    return reinterpret_cast<PyTypeObject*>(type);
}

// Accepts whatever Python can iterate over, such as tuples, generators and the records above. A
// text is refused first, as it would fall apart into characters.
std::vector<Object> ItemsOf(PyObject* sequence) {
    if (PyUnicode_Check(sequence))
        throw Fault{"a text is no shape; give a shape, a point such as (x, y), or a list of points"};
    const Object list = Own(PySequence_List(sequence));
    std::vector<Object> items;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        items.emplace_back(Py_NewRef(PyList_GET_ITEM(list.get(), i)));
    return items;
}

// An object that is both number and sequence, as some arrays are, counts as a list.
bool IsCoordinate(PyObject* object) {
    return PyNumber_Check(object) && !PySequence_Check(object);
}

// A coordinate that is absent or None becomes NaN, the reverse of NewPoint: (1, 2, None, 5) has no
// Z and an M of 5.
Vertex VertexOf(const std::vector<Object>& coordinates) {
    const auto at = [&](size_t i) {
        const bool isGiven = i < coordinates.size() && coordinates[i].get() != Py_None;
        return isGiven ? PyFloat_AS_DOUBLE(Own(PyNumber_Float(coordinates[i].get())).get()) : c_nan;
    };
    const Vertex vertex{at(0), at(1), at(2), at(3)};
    if (coordinates.size() > 4 || !IsFinite(vertex.XY()))
        throw Fault{"a point needs an x and a y, and may have a z and an m"};
    return vertex;
}

/// Gathers the points of nested lists; each list that holds points is a path.
void GatherPaths(PyObject* list, int depth, std::vector<std::vector<Vertex>>& paths) {
    // In [[(0, 0), (1, 1)]] the outer list has depth 0, the path 1 and the points 2, so anything
    // deeper is refused.
    if (depth > 2)
        throw Fault{"the lists of points are nested too deeply"};
    const std::vector<Object> items = ItemsOf(list);
    // The first item alone decides whether this is a point or a list.
    if (!items.empty() && IsCoordinate(items[0].get())) {
        paths.back().push_back(VertexOf(items));
        return;
    }
    // The list may hold lists and not points, in which case this path stays empty and
    // ShapeFromPython removes it.
    paths.emplace_back();
    for (const Object& item : items)
        GatherPaths(item.get(), depth + 1, paths);
}

}  // namespace

Object NewShape(const Geometry& shape) {
    if (shape.IsEmpty())
        return Object(Py_NewRef(Py_None));
    Object object = Own(PyType_GenericAlloc(ShapeType(), 0));
    // The allocation is zeroed, so if this copy throws, Destroy meets a null pointer, which
    // `delete` ignores.
    ShapeOf(object.get()) = new Geometry(shape);
    return object;
}

Geometry ShapeFromPython(PyObject* object, GeometryType type) {
    if (object == Py_None)
        return {};
    // The type permits no subclasses, so comparing it exactly is enough. The geometry keeps its
    // own type; `type` matters only for points.
    if (Py_TYPE(object) == ShapeType())
        return *ShapeOf(object);
    if (type == GeometryType::Multipatch)
        throw Fault{"a multipatch cannot be made of points"};

    // Starts with one path so that a lone point has a place to go.
    std::vector<std::vector<Vertex>> paths(1);
    GatherPaths(object, 0, paths);
    std::erase_if(paths, [](const std::vector<Vertex>& path) { return path.empty(); });

    Geometry shape(type, true, true);
    // A path of dimension 1 needs two points and one of dimension 2 needs three. An empty list
    // leaves no path to check and gives a shape without vertices.
    const size_t fewestPoints = Dimension(type) + 1;
    for (const std::vector<Vertex>& path : paths) {
        // The count runs over all paths, so a single point cannot be made of two lists of one
        // point each.
        if (path.size() < fewestPoints || (type == GeometryType::Point && shape.VertexCount() + path.size() > 1))
            throw Fault{Format("a {} cannot be made of {} point(s)", ToLower(GeometryTypeName(type)), path.size())};
        if (Dimension(type) > 0)
            shape.BeginPath();
        for (const Vertex& vertex : path)
            shape.AddVertex(vertex);
        if (type == GeometryType::Polygon)
            shape.CloseRing();
    }
    // Runs after the loop because it works on all the rings together.
    if (type == GeometryType::Polygon)
        OrganizeRings(shape);
    return shape;
}

}  // namespace kessaline::python
