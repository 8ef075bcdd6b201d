#pragma once

#include <optional>
#include <vector>

#include "platform/string.h"

namespace kessaline {

/// A value of each row that a store can compute on its own side to the bit as the calculator computes it: whole
/// numbers of fields and constants added, subtracted and multiplied exactly, reals as the processor computes them with
/// whole numbers taken for reals where they meet them, or texts of fields and constants joined. The store computes it
/// only for rows where the calculator would give the same: none of the fields that it reads is null or, where reals are
/// computed, beyond `fieldBound` (so that no step can overflow), and the value fits the field that it is for. It
/// leaves the other rows to the calculator, which gives their value or its fault.
struct StoredComputation {
    enum class Kind { Whole, Real, Text };
    enum class Op { Constant, Field, Add, Subtract, Multiply, Negate };

    struct Node {
        Op op = Op::Constant;
        /// Of what it gives. An operand of another kind than its node's is a whole number, taken for a real.
        Kind kind = Kind::Whole;
        /// Of a constant, its digits, as the code spells them, or its text.
        String constant;
        /// Of a field, its position.
        int field = -1;
        std::vector<int> operands;
    };

    /// The root is the last.
    std::vector<Node> nodes;
    /// The positions of the fields that it reads, each once.
    std::vector<int> fields;
    /// Where reals are computed: the greatest magnitude of a number that a field read may hold in a row that the
    /// store computes.
    std::optional<double> fieldBound;

    const Node& Root() const { return nodes.back(); }
};

}  // namespace kessaline
