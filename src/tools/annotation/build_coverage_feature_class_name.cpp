/*
 * Holds the description of one Build Coverage input as a plain record of properties. Each put
 * method stores its argument and reports success, and each get method copies the stored value out
 * through the shared Get helper. The members are independent of each other, so they can be set in
 * any order.
 */
#include "tools/annotation/build_coverage_feature_class_name.h"

#include "server/class_factory.h"

namespace kessaline {

class GPBuildCoverageFeatureClassName final
    : public Component<GPBuildCoverageFeatureClassName, IBuildCoverageFeatureClassName2> {
public:
    static constexpr ClassInfo c_info{"GPBuildCoverageFeatureClassName", "E2B84C17-3D6A-4F95-9C20-71A8E5D3B6F4"_guid};

    HRESULT get_FeatureClass(TablePtr* featureClass) override { return Get(featureClass, m_featureClass); }
    HRESULT put_FeatureClass(TablePtr featureClass) override {
        m_featureClass = std::move(featureClass);
        return S_OK;
    }
    HRESULT get_FeatureClassType(int32_t* type) override { return Get(type, m_featureClassType); }
    HRESULT put_FeatureClassType(int32_t type) override {
        m_featureClassType = type;
        return S_OK;
    }
    HRESULT get_Name(String* name) override { return Get(name, m_name); }
    HRESULT put_Name(StringView name) override {
        // The view is copied into an owned string, so the caller's text need not outlive the call.
        m_name = String(name);
        return S_OK;
    }
    HRESULT get_InputValue(Value* value) override { return Get(value, m_inputValue); }
    HRESULT put_InputValue(const Value& value) override {
        m_inputValue = value;
        return S_OK;
    }
    HRESULT get_InputLayer(LayerPtr* layer) override { return Get(layer, m_inputLayer); }
    HRESULT put_InputLayer(LayerPtr layer) override {
        m_inputLayer = std::move(layer);
        return S_OK;
    }

private:
    // Serves all the getters, so a null out pointer gives E_POINTER everywhere and the member is
    // left alone. A property that was never set still returns S_OK, with its initial value.
    template <class T>
    static HRESULT Get(T* out, const T& value) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    TablePtr m_featureClass;
    int32_t m_featureClassType = 0;
    String m_name;
    Value m_inputValue;
    LayerPtr m_inputLayer;
};

Ref<IBuildCoverageFeatureClassName2> MakeCoverageFeatureClassName() {
    return Ref<IBuildCoverageFeatureClassName2>::Adopt(new GPBuildCoverageFeatureClassName);
}

template struct ClassRecordOf<GPBuildCoverageFeatureClassName>;

}  // namespace kessaline
