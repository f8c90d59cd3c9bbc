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

    Type GetType() const { return type_; }
    bool IsNull() const { return type_ == Type::kNull; }
    bool Bool() const { return bool_; }
    double Number() const { return number_; }
    // The text of a string; empty for null (the servers write null for "absent").
    const std::string& Str() const { return string_; }
    const std::vector<JsonValue>& Items() const { return items_; }
    // Member of an object; a null value when absent.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const { return items_.at(index); }
    std::size_t Size() const { return type_ == Type::kObject ? members_.size() : items_.size(); }

private:
    friend class JsonParser;
    Type type_ = Type::kNull;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;
    std::map<std::string, JsonValue> members_;
};

// Standard base64 (padding optional); throws std::runtime_error on other characters.
std::string DecodeBase64(const std::string& text);

}  // namespace smtpclt::test
