#pragma once

#include "host/data/annotation/annotation_class.h"
#include "host/framework/execution.h"
#include "server/unknown.h"

/// The transform methods: transformations that are defined from displacement links and then move shapes.
namespace kessaline {

/// How other programs reach a transform method. Each call answers a status; the texts of failures go to the error
/// information of the thread.
class ITransformMethod : public IUnknown {
public:
    static constexpr Guid c_iid = "5B480BC8-BC39-4767-8A87-0ADA483ECF6D"_guid;

    virtual HRESULT get_Name(String* name) = 0;
    virtual HRESULT get_MinimumLinkCount(int32_t* count) = 0;
    /// E_FAIL, not E_POINTER, for a null out-argument.
    virtual HRESULT get_IsPiecewise(bool* piecewise) = 0;
    /// Link i runs from `from[i]` to `to[i]`. The identity points and the extent serve the piecewise method alone.
    virtual HRESULT DefineFromLinks(int32_t count, const WKSPoint* from, const WKSPoint* to,
                                    std::span<const WKSPoint> identityPoints, const WKSEnvelope* extent) = 0;
    /// Moves the features inside an edit of the run; E_FAIL while no transformation is defined.
    virtual HRESULT TransformFeatures(Execution* run, TableEdit* edit, const FeatureSource* features) = 0;
    /// Moves a shape in place, forwards.
    virtual HRESULT TransformGeometry(Geometry* shape) = 0;
    /// Moves the anchor of a text and turns it as the transformation turns the ground there; E_FAIL while no
    /// transformation is defined, S_OK otherwise, also where the anchor has no image and stays.
    virtual HRESULT TransformElement(AnnotationElement* element) = 0;
};

/// The residuals of the methods that fit one transformation to all links.
class ITransformMethodRMSError : public IUnknown {
public:
    static constexpr Guid c_iid = "ABBC89B0-229D-4311-BF6E-92D025F4BCC8"_guid;

    virtual HRESULT GetLinkResidual(int32_t link, double* residual) = 0;
    virtual HRESULT GetRMSError(double* rmse) = 0;
};

/// The record of the features that a method could not move.
class ITransformErrorImpl : public IUnknown {
public:
    static constexpr Guid c_iid = "F3AB5593-D516-4B63-9091-5B5DEC705106"_guid;

    virtual HRESULT ClearErrors() = 0;
    /// S_FALSE when more failures came than the record keeps, so that the last run stopped early.
    virtual HRESULT GetErrors(String* text) = 0;
};

/// What every transform method does, in plain C++; `TransformMethodComponent` answers the interfaces with it.
///
/// Its guarantees, each tested under its name:
/// - Undefined until defined: a new method, and one whose last definition failed, moves nothing and refuses to.
/// - Unchanged features stay unwritten: a feature whose moved shape equals its shape is not stored.
/// - Failures are recorded: each feature that cannot be moved adds "class;id;description;" to the record, and the
///   run goes on to record up to `c_failureLimit` of them; then it fails, naming the first, and the edit rolls back.
class TransformMethod {
public:
    static constexpr int c_failureLimit = 1000;

    virtual ~TransformMethod() = default;

    virtual StringView Name() const = 0;
    virtual int MinimumLinkCount() const = 0;
    virtual bool IsPiecewise() const { return false; }
    /// Whether the transformation takes every circle into a circle, so that an arc moved by its ends and middle is
    /// the arc's image: a similarity does, others bend it otherwise.
    virtual bool KeepsArcs() const { return false; }

    /// Replaces the transformation. Throws, leaving none, when the links are too few or degenerate for the method.
    virtual void Define(std::span<const WKSPoint> from, std::span<const WKSPoint> to,
                        std::span<const WKSPoint> identityPoints, const WKSEnvelope& extent) = 0;
    virtual bool IsDefined() const = 0;
    /// The shape moved, or none when it cannot be: a point has no image. Throws while undefined. Any thread.
    virtual std::optional<Geometry> Transformed(const Geometry& shape) const = 0;
    /// |T(from) - to| of a link, and the root mean square of them all; none for a method without a single fit, or
    /// while undefined.
    virtual std::optional<double> Residual(size_t /*link*/) const { return std::nullopt; }
    virtual std::optional<double> Rmse() const { return std::nullopt; }

    /// Moves every feature with a shape, on all threads, and stores those that changed in the edit; the feature of an
    /// annotation class has its element moved too. Where the transformation keeps no arcs, a shape's arcs are moved as
    /// the straight segments within the XY tolerance of them, which the run says. Throws with the first failure once
    /// all have been tried, or the record is full.
    void TransformFeatures(Execution& run, TableEdit& edit, const FeatureSource& features);
    /// Moves the anchor and turns the angle by the direction in which the transformation takes the text's baseline;
    /// false, leaving the element, when the anchor has no image.
    bool TransformElementWith(AnnotationElement& element) const;

    /// Adds a "%s;%d;%s;" record; false once the record holds more than `c_failureLimit`.
    bool LogFailure(StringView className, ObjectId id, StringView description);
    const String& Errors() const { return m_errors; }
    int FailureCount() const { return m_failures; }
    void ClearErrors();

protected:
    /// Throws while no transformation is defined.
    void RequireDefinition() const;

private:
    int m_failures = 0;
    String m_errors;
};

/// Answers the interfaces of a transform method. `Extra` are the further interfaces that `Derived` implements.
template <class Derived, class... Extra>
class TransformMethodComponent : public Component<Derived, ITransformMethod, ITransformErrorImpl, Extra...>,
                                 public TransformMethod {
public:
    HRESULT get_Name(String* name) final {
        return Try(name, [&] { *name = String(Name()); });
    }
    HRESULT get_MinimumLinkCount(int32_t* count) final {
        return Try(count, [&] { *count = MinimumLinkCount(); });
    }
    HRESULT get_IsPiecewise(bool* piecewise) final {
        return piecewise ? Try(piecewise, [&] { *piecewise = IsPiecewise(); }) : E_FAIL;
    }
    HRESULT DefineFromLinks(int32_t count, const WKSPoint* from, const WKSPoint* to,
                            std::span<const WKSPoint> identityPoints, const WKSEnvelope* extent) final {
        if (count > 0 && (!from || !to))
            return E_POINTER;
        const auto links = static_cast<size_t>(std::max(count, 0));
        return Try(this, [&] { Define({from, links}, {to, links}, identityPoints, extent ? *extent : WKSEnvelope{}); });
    }
    HRESULT TransformFeatures(Execution* run, TableEdit* edit, const FeatureSource* features) final {
        if (!run || !edit || !features)
            return E_POINTER;
        return IsDefined() ? Try(this, [&] { TransformMethod::TransformFeatures(*run, *edit, *features); }) : E_FAIL;
    }
    HRESULT TransformGeometry(Geometry* shape) final {
        if (!shape)
            return E_POINTER;
        if (!IsDefined())
            return E_FAIL;
        std::optional<Geometry> moved = Transformed(*shape);
        if (!moved)
            return E_FAIL;
        *shape = std::move(*moved);
        return S_OK;
    }
    HRESULT TransformElement(AnnotationElement* element) final {
        if (!element)
            return E_POINTER;
        if (!IsDefined())
            return E_FAIL;
        Try(this, [&] { TransformElementWith(*element); });
        return S_OK;
    }

    HRESULT ClearErrors() final {
        TransformMethod::ClearErrors();
        return S_OK;
    }
    HRESULT GetErrors(String* text) final {
        if (!text)
            return E_POINTER;
        *text = Errors();
        return FailureCount() > c_failureLimit ? S_FALSE : S_OK;
    }

protected:
    /// Runs `work` and turns what it throws into a status.
    template <class Pointer, class Work>
    static HRESULT Try(Pointer* pointer, Work&& work) {
        if (!pointer)
            return E_POINTER;
        try {
            work();
            return S_OK;
        } catch (const Error& error) {
            return error.Status();
        } catch (...) {
            return E_FAIL;
        }
    }
};

/// One of our methods, by the interface that other programs see and by its plain C++.
struct TransformMethodObject {
    Ref<ITransformMethod> component;
    TransformMethod* method = nullptr;

    TransformMethod* operator->() const { return method; }
};

template <class T>
TransformMethodObject MakeTransformMethod() {
    Ref<T> object = MakeRef<T>();
    TransformMethod* method = object.Get();
    return {Ref<ITransformMethod>(std::move(object)), method};
}

}  // namespace kessaline
