/*
 * Drives the component framework through small COM classes: creation through factories, interface
 * identity, aggregation, class lookup, and registration in the settings store. Square and Paint
 * stand for a plain class and one with more options, and Rows puts both in an object map beside a
 * category. The lookup and registration tests pass that map to the code under test and then
 * examine the returned statuses or the stored keys. Object lifetime is checked throughout, since
 * the fixture expects the module lock count to be back at zero after each test.
 */
#include <gtest/gtest.h>

#include "platform/class_registry.h"
#include "platform/settings.h"
#include "server/class_factory.h"
#include "server/module/class_lookup.h"
#include "server/module/registration.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

struct IShape : IUnknown {
    static constexpr Guid c_iid = "10000000-0000-0000-0000-000000000001"_guid;
    virtual int Corners() = 0;
};

struct IColour : IUnknown {
    static constexpr Guid c_iid = "10000000-0000-0000-0000-000000000002"_guid;
    virtual String Colour() = 0;
};

// Implements IColour without declaring a c_iid, so Painted::c_iid names the one inherited from
// IColour. Paint uses it to show that Component accepts a base with an implementation and hands
// constructor arguments such as "blue" on to it.
struct Painted : IColour {
    explicit Painted(StringView colour) : colour(colour) {}
    String Colour() override { return colour; }
    String colour;
};

struct Square final : Component<Square, IShape, IColour> {
    static constexpr ClassInfo c_info{"Square", "FC5F2232-E45F-4DAF-ADB2-8C547CCF3420"_guid};
    int Corners() override { return 4; }
    String Colour() override { return "red"; }
};

struct Paint final : Component<Paint, Painted> {
    static constexpr ClassInfo c_info{"Paint", "FC5F2232-0000-0000-0000-000000000002"_guid};
    Paint() : Component("blue") {}
    std::optional<StringView> SupportsErrorInfo() const override { return "Paint"; }
};

// Throws from its constructor so that the factory has to turn a C++ exception into a status:
// std::bad_alloc becomes E_OUTOFMEMORY and an int becomes E_FAIL.
template <class Exception>
struct Unbuildable final : Component<Unbuildable<Exception>, IShape> {
    static constexpr ClassInfo c_info{"Unbuildable"};
    Unbuildable() { throw Exception(); }
    int Corners() override { return 0; }
};

template <class T>
HRESULT Create(IUnknown* outer, const Guid& iid, Ref<IUnknown>& created) {
    // Starts as a non-null pointer on purpose: CreateInstance must overwrite it with null when it
    // fails. If it were left alone, Adopt would take a pointer that is no object, and the check
    // that nothing was created could not hold.
    void* object = &created;
    const HRESULT status = ClassOf<T>().factory->CreateInstance(outer, iid, &object);
    created = Ref<IUnknown>::Adopt(static_cast<IUnknown*>(object));
    return status;
}

class ComponentTest : public testing::Test {
protected:
    // Runs after the test body's locals are gone, so references held there no longer count, while
    // m_sandbox still exists because members outlive TearDown.
    void TearDown() override { EXPECT_EQ(ModuleLockCount, 0) << "an object was leaked"; }

    Sandbox m_sandbox;
};

TEST_F(ComponentTest, AllInterfacesLeadToOneIdentity) {
    const Ref<IShape> shape = MakeRef<Square>();
    const Ref<IColour> colour = shape.As<IColour>();
    EXPECT_EQ(colour->Colour(), "red");
    EXPECT_EQ(colour.As<IShape>()->Corners(), 4);
    // COM compares objects by their IUnknown pointer, so this must match whichever interface the
    // question is put to.
    EXPECT_EQ(shape.As<IUnknown>(), colour.As<IUnknown>());
    EXPECT_FALSE(shape.As<IClassFactory>());
    EXPECT_EQ(shape->QueryInterface(IShape::c_iid, nullptr), E_POINTER);
    EXPECT_EQ(MakeRef<Paint>().As<IColour>()->Colour(), "blue");
}

TEST_F(ComponentTest, TearOffsKeepTheirOwnerAlive) {
    // The temporary Square reference dies with this statement, leaving the tear-off as the only
    // thing that keeps the object alive for the calls below. Each request for IClassID makes a new
    // tear-off, hence the inequality further down.
    const Ref<IClassID> tearOff = MakeRef<Square>().As<IClassID>();
    Guid classId;
    EXPECT_EQ(tearOff->GetClassID(&classId), S_OK);
    EXPECT_EQ(classId, Square::c_info.classId);
    EXPECT_EQ(tearOff.As<IShape>()->Corners(), 4);
    EXPECT_NE(tearOff.As<IClassID>(), tearOff);

    // ISupportErrorInfo is offered only where SupportsErrorInfo returns a value: Square doesn't
    // override it, Paint does.
    EXPECT_FALSE(tearOff.As<ISupportErrorInfo>());
    EXPECT_EQ(MakeRef<Paint>().As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IShape::c_iid), S_OK);
}

TEST_F(ComponentTest, AnAggregatedObjectForwardsToItsOuterObject) {
    const Ref<IUnknown> outer = MakeRef<Paint>().As<IUnknown>();
    Ref<IUnknown> inner;
    // Under COM's aggregation rules, a creation with an outer object may ask only for IUnknown,
    // which gives the outer object the inner one's own identity.
    EXPECT_EQ(Create<Square>(outer.Get(), IShape::c_iid, inner), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(Create<Square>(outer.Get(), IUnknown::c_iid, inner), S_OK);

    // The inner IUnknown answers for itself, but interfaces obtained from it pass queries to the
    // outer object. That is why the colour is Paint's "blue" and not Square's "red".
    EXPECT_EQ(inner.As<IUnknown>(), inner);
    EXPECT_EQ(inner.As<IShape>().As<IUnknown>(), outer);
    EXPECT_EQ(inner.As<IShape>().As<IColour>()->Colour(), "blue");
}

TEST_F(ComponentTest, AFailedCreationLeavesNothingBehind) {
    Ref<IUnknown> created;
    // Here the constructor succeeds and only the interface is missing, so the finished object has
    // to be released again; TearDown would notice if it were not.
    EXPECT_EQ(Create<Paint>(nullptr, IShape::c_iid, created), E_NOINTERFACE);
    EXPECT_EQ(Create<Unbuildable<std::bad_alloc>>(nullptr, IShape::c_iid, created), E_OUTOFMEMORY);
    EXPECT_EQ(Create<Unbuildable<int>>(nullptr, IShape::c_iid, created), E_FAIL);
    EXPECT_FALSE(created);
}

constexpr Guid c_category = "20000000-0000-0000-0000-000000000001"_guid;
constexpr Guid c_service = "20000000-0000-0000-0000-000000000002"_guid;

// The first row has no factory and only describes a category. Square keeps the defaults, which
// register as the Apartment model. The order matters to the tests that index classes or stop at
// the first failure.
std::vector<ObjectMapRow> Rows() {
    return {{{{.classId = c_category, .className = "Shapes"}}, {c_category}},
            {ClassOf<Square>()},
            {ClassOf<Paint>(), {c_category}, true, c_service, ThreadingModel::Both}};
}

TEST_F(ComponentTest, TheLookupFindsClassesButNoCategories) {
    const ClassObjectLookup lookup(Rows());
    void* factory = nullptr;
    ASSERT_EQ(lookup.GetClassObject(Paint::c_info.classId, IClassFactory::c_iid, &factory), S_OK);
    EXPECT_EQ(Ref<IClassFactory>::Adopt(static_cast<IClassFactory*>(factory)), ClassOf<Paint>().factory);
    EXPECT_EQ(lookup.GetClassObject(Paint::c_info.classId, IShape::c_iid, &factory), E_NOINTERFACE);
    EXPECT_EQ(lookup.GetClassObject(c_category, IClassFactory::c_iid, &factory), CLASS_E_CLASSNOTAVAILABLE);

    ClassDescription description;
    // The index counts classes and skips the category row: 0 is Square, 1 is Paint, and 2 is past
    // the end.
    EXPECT_EQ(lookup.DescribeClass(0, &description), S_OK);
    EXPECT_EQ(description.className, "Square");
    EXPECT_EQ(lookup.DescribeClass(2, &description), S_FALSE);
}

TEST_F(ComponentTest, ObjectsAndLocksKeepTheLibraryLoaded) {
    const ClassObjectLookup lookup(Rows());
    Ref<IShape> shape = MakeRef<Square>();
    EXPECT_EQ(lookup.CanUnloadNow(), S_FALSE);
    // The lock is taken before the object goes, so the next S_FALSE can come only from the lock.
    ClassOf<Square>().factory->LockServer(true);
    shape = nullptr;
    EXPECT_EQ(lookup.CanUnloadNow(), S_FALSE);
    ClassOf<Square>().factory->LockServer(false);
    EXPECT_EQ(lookup.CanUnloadNow(), S_OK);
}

Settings Classes() {
    return Settings::Read(Settings::Root::Classes);
}

TEST_F(ComponentTest, RegistrationIsRepeatableAndReversible) {
    const Ref<IClassID> square = MakeRef<Square>().As<IClassID>();
    String progId;
    // The ProgID is looked up in the settings, so it can't be found before registration.
    // Unregistering classes that were never registered still succeeds.
    EXPECT_EQ(square->GetProgID(&progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(UnregisterServer(Rows()), S_OK);

    ASSERT_EQ(RegisterServer(Rows(), "/opt/lib.so"), S_OK);
    EXPECT_EQ(square->GetProgID(&progId), S_OK);
    EXPECT_EQ(progId, "kavoGeoprocessing.Square.1");

    const Settings classes = Classes();
    const String key = "CLSID\\{FC5F2232-E45F-4DAF-ADB2-8C547CCF3420}";
    const String paint = ClassKey(Paint::c_info.classId);
    // Each row is path, value name and expected text, where an empty name selects the key's
    // default value. Two rows use progId, so GetProgID must have run by now.
    const String expected[][3] = {
        {key, "", "kavoGeoprocessing.Square"},
        {key + "\\InprocServer32", "", "/opt/lib.so"},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"kavoGeoprocessing.Square\\CurVer", "", progId},
        {progId + "\\CLSID", "", Square::c_info.classId.Text()},
        {paint + "\\InprocServer32", "ThreadingModel", "Both"},
        {paint + "\\ExtendedErrors\\" + c_service.Text(), "", "Error Lookup Service"},
        {"Component Categories\\" + c_category.Text(), "409", "Shapes"},
    };
    for (const auto& [path, name, value] : expected)
        EXPECT_EQ(classes.Value(path, name).ToText(), value) << path;
    EXPECT_TRUE(classes.HasKey(paint + "\\Implemented Categories\\" + c_category.Text()));

    EXPECT_EQ(RegisterServer(Rows(), "/opt/lib.so"), S_OK);
    EXPECT_TRUE(Classes() == classes);
    EXPECT_EQ(UnregisterServer(Rows()), S_OK);
    EXPECT_TRUE(Classes() == Settings());
}

TEST_F(ComponentTest, RegistrationReplacesKeysUnderAnotherPrefix) {
    Settings::Edit(Settings::Root::Classes, [](Settings& classes) {
        // The stored ProgID is what leads registration to the old keys: old.Square.1 itself, and
        // old.Square without the version.
        classes.SetValue(ClassKey(Square::c_info.classId) + "\\ProgID", "", "old.Square.1");
        classes.CreateKey("old.Square\\CLSID");
        classes.CreateKey("old.Square.1");
    });
    ASSERT_EQ(RegisterServer(Rows(), "/opt/lib.so"), S_OK);
    EXPECT_FALSE(Classes().HasKey("old.Square"));
    EXPECT_FALSE(Classes().HasKey("old.Square.1"));
}

TEST_F(ComponentTest, UnregistrationStopsAtADamagedClass) {
    ASSERT_EQ(RegisterServer(Rows(), "/opt/lib.so"), S_OK);
    Settings::Edit(Settings::Root::Classes,
                   [](Settings& classes) { classes.DeleteKeyRecursive("kavoGeoprocessing.Square"); });
    // Square comes before Paint in the rows. Its own class key is still removed, but the failure
    // ends the run before Paint is reached.
    EXPECT_EQ(UnregisterServer(Rows()), SELFREG_E_CLASS);
    EXPECT_FALSE(Classes().HasKey(ClassKey(Square::c_info.classId)));
    EXPECT_TRUE(Classes().HasKey(ClassKey(Paint::c_info.classId)));
}

TEST_F(ComponentTest, RegistrationFailsWhenTheSettingsCannotBeWritten) {
    // A plain file where a folder is needed makes the write fail, which comes back as a status,
    // not an exception.
    ReplaceFile(".config", "a file in place of the folder");
    EXPECT_EQ(RegisterServer(Rows(), "/opt/lib.so"), SELFREG_E_CLASS);
}

TEST_F(ComponentTest, TheLibraryRefusesAnUnknownClass) {
    const ClassRegistry& registry = ClassRegistry::Process();
    EXPECT_EQ(registry.Find(""), nullptr);
    // c_category belongs to no registered class, so creation throws instead of returning null, and
    // the failed attempt must not keep the library loaded.
    EXPECT_THROW(AfCreateInstance<IUnknown>(c_category), Error);
    EXPECT_TRUE(registry.CanUnloadNow());
}

}  // namespace
}  // namespace kessaline
