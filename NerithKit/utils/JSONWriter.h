#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nerith {

// Thrown for a value that JSON cannot hold (a non-finite number).
struct JSONEncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A small pretty-printing JSON writer for the system's files: two-space indentation,
// "key" : value members, "/" escaped as "\/", 32-bit floats in their shortest round-trip
// text. Members are written in the order they are given. Texts are written as valid UTF-8:
// an ill-formed sequence becomes U+FFFD.
class JSONWriter {
public:
    // Hands the text written so far to a sink whenever it passes a chunk's size, so that a
    // large document never sits in memory whole; flush() hands over the rest.
    using Sink = std::function<void(std::string_view)>;

    JSONWriter() = default;
    explicit JSONWriter(Sink sink) : sink_(std::move(sink)) {}
    void flush();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(int64_t number);
    void value(int number) { value(static_cast<int64_t>(number)); }
    void value(double number);  // throws JSONEncodingError when not finite
    void value(float number);   // throws JSONEncodingError when not finite
    void value(std::nullptr_t);

    // The document so far (after the last flush); complete once every container is closed.
    std::string take() { return std::move(out_); }

private:
    static void appendQuoted(std::string& out, std::string_view text);

    void beforeValue();
    void newline();

    struct Level {
        bool isObject;
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
    Sink sink_;
};

}  // namespace nerith
