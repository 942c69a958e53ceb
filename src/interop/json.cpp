#include "interop/json.hpp"

#include <algorithm>
#include <cstring>

namespace vorn {
namespace {

constexpr Py_ssize_t NOWHERE = -1;

/// The next quote, or `end`. The interpreter stores a text of ASCII alone a byte a character.
template <typename Char>
const Char* next_quote(const Char* first, const Char* end) {
    if constexpr (sizeof(Char) == 1) {
        const void* quote = std::memchr(first, '"', end - first);
        return quote != nullptr ? static_cast<const Char*>(quote) : end;
    } else {
        return std::find(first, end, Char('"'));
    }
}

/// The closing quote of the string that starts at `first`, or `end`. Hex strings run to tens of
/// kilobytes, so the search leaps from quote to quote.
template <typename Char>
const Char* string_end(const Char* first, const Char* end) {
    for (const Char* quote = first;; ++quote) {
        quote = next_quote(quote, end);
        if (quote == end) return end;
        const Char* escapes = quote;
        while (escapes != first && escapes[-1] == '\\') --escapes;
        if ((quote - escapes) % 2 == 0) return quote;
    }
}

/// Where an opening bracket first goes deeper than the bound, or `NOWHERE`. Up to the point where
/// a text stops being JSON this is the decoder's own depth; beyond it, the decoder fails anyway.
template <typename Char>
Py_ssize_t too_deep_at(const Char* chars, Py_ssize_t length) {
    const Char* const end = chars + length;
    std::size_t depth = 0;
    for (const Char* c = chars; c < end; ++c) {
        if (*c == '"') {
            c = string_end(c + 1, end);
            if (c == end) break;  // a string left open, which the decoder refuses
        } else if (*c == '[' || *c == '{') {
            if (++depth > MAX_JSON_DEPTH) return c - chars;
        } else if ((*c == ']' || *c == '}') && depth > 0) {
            --depth;
        }
    }
    return NOWHERE;
}

Py_ssize_t too_deep_at(nb::handle string) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(string.ptr()) != 0) throw nb::python_error();
#endif
    const Py_ssize_t length = PyUnicode_GET_LENGTH(string.ptr());
    const void* data = PyUnicode_DATA(string.ptr());
    switch (PyUnicode_KIND(string.ptr())) {
        case PyUnicode_1BYTE_KIND:
            return too_deep_at(static_cast<const Py_UCS1*>(data), length);
        case PyUnicode_2BYTE_KIND:
            return too_deep_at(static_cast<const Py_UCS2*>(data), length);
        default:
            return too_deep_at(static_cast<const Py_UCS4*>(data), length);
    }
}

/// Bytes decoded as `json.loads` decodes them, so that no encoding hides a bracket from the count.
nb::object decoded(nb::handle document) {
    if (!PyBytes_Check(document.ptr()) && !PyByteArray_Check(document.ptr()))
        return nb::borrow(document);
    static const nb::handle detect_encoding = forever(imported("json", "detect_encoding"));
    return document.attr("decode")(detect_encoding(document), "surrogatepass");
}

/// Raises the decoder's own error where `text` first goes deeper than the bound.
void refuse_deep(const nb::object& text) {
    if (!PyUnicode_Check(text.ptr())) return;
    const Py_ssize_t at = too_deep_at(text);
    if (at == NOWHERE) return;
    static const nb::handle error = forever(imported("json", "JSONDecodeError"));
    raise(error(vorn::text("Nested deeper than ", MAX_JSON_DEPTH, " levels"), text, at));
}

}  // namespace

nb::object parse_json(nb::handle document) {
    static const nb::handle loads = forever(imported("json", "loads"));
    const nb::object text = decoded(document);
    refuse_deep(text);
    return loads(text);
}

void check_json_depth(nb::handle document) {
    nb::object text;
    try {
        text = decoded(document);
    } catch (const nb::python_error& error) {
        // Bytes that do not decode are no text to `json.loads`, so nothing deep reaches it.
        if (error.matches(PyExc_UnicodeDecodeError)) return;
        throw;
    }
    refuse_deep(text);
}

}  // namespace vorn
