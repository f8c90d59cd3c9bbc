#pragma once
#include <map>
#include <string>
#include <vector>

namespace smtpclt::test {

// A small JSON reader for what the test servers write: objects, arrays,
// strings (\u escapes become UTF-8), numbers, true, false, null.
class JsonValue {
public:
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

    static JsonValue Parse(const std::string& text);  // throws std::runtime_error

    Type GetType() const { return f_type_; }
    bool IsNull() const { return f_type_ == Type::kNull; }
    bool Bool() const { return f_bool_; }
    double Number() const { return f_number_; }
    // The text of a string; empty for null (the servers write null for "absent").
    const std::string& Str() const { return f_string_; }
    const std::vector<JsonValue>& Items() const { return f_items_; }
    // Member of an object; a null value when absent.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const { return f_items_.at(index); }
    std::size_t Size() const { return f_type_ == Type::kObject ? f_members_.size() : f_items_.size(); }

private:
    friend class JsonParser;
    Type f_type_ = Type::kNull;
    bool f_bool_ = false;
    double f_number_ = 0;
    std::string f_string_;
    std::vector<JsonValue> f_items_;
    std::map<std::string, JsonValue> f_members_;
};

// Standard base64 (padding optional); throws std::runtime_error on other characters.
std::string DecodeBase64(const std::string& text);

}  // namespace smtpclt::test
