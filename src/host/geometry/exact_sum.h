#pragma once

#include <array>
#include <cmath>
#include <span>
#include <type_traits>
#include <vector>

namespace kessaline {

/// A sum of products without rounding, held as terms of growing size that share no binary digits. Each number that
/// is added takes up at most one of the `capacity` terms, and each product two; a capacity of 0 takes as many as the
/// sum comes to need.
template <size_t capacity>
class ExactSum {
public:
    void Add(double value) {
        if constexpr (capacity == 0)
            m_terms.resize(m_count + 1);
        size_t kept = 0;
        for (size_t i = 0; i < m_count; ++i) {
            const double term = m_terms[i], sum = value + term, termInSum = sum - value;
            const double lost = (value - (sum - termInSum)) + (term - termInSum);
            if (lost != 0)
                m_terms[kept++] = lost;
            value = sum;
        }
        if (value != 0)
            m_terms[kept++] = value;
        m_count = kept;
    }

    void AddProduct(double a, double b) {
        const double product = a * b;
        Add(std::fma(a, b, -product));
        Add(product);
    }

    /// Adds the product of each term of the one with each of the other.
    template <size_t size>
    void AddProduct(const ExactSum<size>& first, const ExactSum<size>& second) {
        for (double a : first.Terms()) {
            for (double b : second.Terms())
                AddProduct(a, b);
        }
    }

    std::span<const double> Terms() const { return {m_terms.data(), m_count}; }
    int Sign() const { return m_count == 0 ? 0 : m_terms[m_count - 1] > 0 ? 1 : -1; }

    /// The sum rounded to a double: the terms added from the smallest, each of which lies below the last digit of
    /// the next.
    double Value() const {
        double value = 0;
        for (double term : Terms())
            value += term;
        return value;
    }

private:
    std::conditional_t<capacity == 0, std::vector<double>, std::array<double, capacity>> m_terms;
    size_t m_count = 0;
};

}  // namespace kessaline
