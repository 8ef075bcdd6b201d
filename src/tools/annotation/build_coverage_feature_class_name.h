#pragma once

#include "host/framework/value.h"
#include "server/unknown.h"

namespace kessaline {

/// One input of Build Coverage: the feature class, what it becomes in the coverage and the name it gets there.
class IBuildCoverageFeatureClassName : public IUnknown {
public:
    static constexpr Guid c_iid = "6C1F2A94-8E3B-4D57-A0C6-2B9E7D4F1A38"_guid;

    virtual HRESULT get_FeatureClass(TablePtr* featureClass) = 0;
    virtual HRESULT put_FeatureClass(TablePtr featureClass) = 0;
    /// 0 while not set; else a `CoverageClassType`.
    virtual HRESULT get_FeatureClassType(int32_t* type) = 0;
    virtual HRESULT put_FeatureClassType(int32_t type) = 0;
    virtual HRESULT get_Name(String* name) = 0;
    virtual HRESULT put_Name(StringView name) = 0;
};

/// With the input's value as the user gave it, and the layer that it stands for (null for a dataset).
class IBuildCoverageFeatureClassName2 : public IBuildCoverageFeatureClassName {
public:
    static constexpr Guid c_iid = "A47D0E3B-95C2-4F18-8B6E-D3C1F5A2947E"_guid;

    virtual HRESULT get_InputValue(Value* value) = 0;
    virtual HRESULT put_InputValue(const Value& value) = 0;
    virtual HRESULT get_InputLayer(LayerPtr* layer) = 0;
    virtual HRESULT put_InputLayer(LayerPtr layer) = 0;
};

/// A new description of an input, with nothing set.
Ref<IBuildCoverageFeatureClassName2> MakeCoverageFeatureClassName();

}  // namespace kessaline
