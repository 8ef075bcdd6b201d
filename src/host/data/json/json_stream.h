#pragma once

#include <nlohmann/json.hpp>

namespace kessaline {

/// A reader of a JSON document as a stream that passes over every value and keeps none: one that looks for some
/// overrides what it looks at, and each value that is no object or array comes to `Scalar`. It stops at the first
/// place that is no JSON.
class JsonPassOver : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool string(string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

protected:
    virtual bool Scalar() { return true; }
};

}  // namespace kessaline
