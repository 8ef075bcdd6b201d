#pragma once

#include <vector>

#include "server/unknown.h"

namespace kessaline {

/// Hands out a fixed list of objects through `Enumerator`, an interface with `Next(Item**)` and `Reset()`.
template <class Enumerator, class Item>
class SimpleEnumerator final : public Component<SimpleEnumerator<Enumerator, Item>, Enumerator> {
public:
    static constexpr ClassInfo c_info{.className = "ENUM_TYPE"};

    explicit SimpleEnumerator(std::vector<Ref<Item>> items) : m_items(std::move(items)) {}

    /// The next object with a reference added; null and S_FALSE after the last.
    HRESULT Next(Item** item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        if (m_position == m_items.size())
            return S_FALSE;
        *item = Ref<Item>(m_items[m_position++]).Detach();
        return S_OK;
    }

    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }

private:
    std::vector<Ref<Item>> m_items;
    size_t m_position = 0;
};

}  // namespace kessaline
