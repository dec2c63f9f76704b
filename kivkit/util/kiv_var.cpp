// The dynamic value var: handle, scalar kinds, lists, dicts and the list and text helpers.
// Used by every module that passes parameters, events, documents or script values.
#include "kiv_var.h"
#include "kiv_var_int.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <functional>

#include "kiv_platform.h"
#include "kiv_printf.h"

// --- constants

// A double's fixed-point text: up to 309 integer digits, sign, point and six decimals.
enum { VAR_NUMBER_TEXT_MAX = 400 };

// --- internal helpers

// The call-site prefix already names the file and line; the message does not repeat them, so no line carries the
// build machine's source path.
static void _var_error(const char *file, int line, const char *op, const std::string &msg) {
    // Logs through _kiv_iprintf with the caller's file, line and op, then keeps msg as the latest
    // error text in var_get_errstr, where each later error replaces it. Nothing is thrown, and
    // callers go on with a fallback result.
    _kiv_iprintf(file, line, op, 0, "%s\n", msg.c_str());
    var_get_errstr() = msg;
}

// __FILE__ and __LINE__ expand where the macro is used, so the log names the line that raised the
// error rather than a line inside _var_error.
#define VAR_ERROR(op, msg) _var_error(__FILE__, __LINE__, op, msg)

// Index rule of lists: truncate, add the length once when negative; -1 when out of range.
// A NaN index is out of range, as is any index beyond the int range after clamping.
static int _var_list_index(const var &key, int n) {
    // The key goes through __num__, so a text key is parsed as a number and a list or dict key
    // counts as 0. With n = 5: 1 gives 1, -1 gives 4, and both -6 and 5 give -1, out of range.
    double d = key.__num__();
    if (std::isnan(d))
        return -1;
    int i = kiv_d2i(d);
    // The length is added only once, unlike a modulo: with n = 3, -3 gives 0 but -4 stays negative
    // and is out of range.
    if (i < 0)
        i += n;
    return (i >= 0 && i < n) ? i : -1;
}

// Only these four ASCII bytes count as blanks, whatever the locale; str_strip trims by this rule.
static int _var_isws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// --- public functions: var handle

var::var() : value(nullptr) {}
// Every number kind becomes one number object through __init__(var_cnumber). value starts null in
// each constructor because __init__ releases the held object first and must find nothing there.
var::var(int v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(long v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(long long v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(unsigned v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(unsigned long v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(unsigned long long v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(float v) : value(nullptr) {
    __init__((var_cnumber)v);
}
var::var(double v) : value(nullptr) {
    __init__((var_cnumber)v);
}
// A bool makes a bool object, not a number: var(true) == var(1) is false, since each kind's __eq__
// asks for its own kind.
var::var(bool v) : value(nullptr) {
    __init__(v);
}
// A null pointer becomes the empty text.
var::var(const char *v) : value(nullptr) {
    __init__(v);
}
var::var(const std::string &v) : value(nullptr) {
    __init__(v);
}
// The text is moved into the new object instead of being copied through __init__(const std::string
// &).
var::var(std::string &&v) : value(nullptr) {
    _var_string *o = new _var_string();
    o->value = std::move(v);
    __init__(o);
}
// The handle takes one more reference on o, and o stays alive while any handle holds it.
var::var(var_object *o) : value(nullptr) {
    __init__(o);
}
// A copy shares the other handle's object and only adds a reference. After var b = a on a list,
// list_append(b, x) is seen through a as well; __copy__ makes a separate object.
var::var(const var &o) : value(nullptr) {
    __init__(o.value);
}
// The source is left null, which reads as none through VAR_FORWARD; no reference count changes.
var::var(var &&o) noexcept : value(o.value) {
    o.value = nullptr;
}
// Drops this handle's reference; the last one frees the object through _var_release.
var::~var() {
    __destroy__();
}

// n is how many items to take and count how many there are: n = -2 takes none, and n = 7 with
// count 4 takes 4. For a dict the items are key, value pairs. Any type but list or dict leaves the
// handle as it was.
void var::_build(int type, int n, const var *items, int count) {
    if (n < 0)
        n = 0;
    if (n > count)
        n = count;
    var_object *o;
    if (type == VAR_LIST)
        o = new _var_list();
    else if (type == VAR_DICT)
        o = new _var_dict();
    else
        return;
    o->__init__(type, n, items);
    __init__(o);
}

// Freeing a container frees its elements from inside its destructor; for data nested a million deep (a
// hostile JSON document) that recursion would overflow the stack. Containers that die while another object
// is being freed are queued and freed by the outermost call instead. Plain arrays, so nothing here has a
// destructor that could run before a static var's at exit.
static thread_local bool _var_releasing = false;
// Grown by doubling from 64 entries, and kept only while an outermost release runs.
static thread_local var_object **_var_pending = nullptr;
static thread_local size_t _var_pending_n = 0, _var_pending_cap = 0;

// Inside a release, a dying list or dict is parked instead of deleted, so its destructor, and the
// release of its own elements, run later from the outermost loop. Other objects have no elements
// to free and go at once. The stack depth therefore stays bounded whatever the nesting.
static void _var_release(var_object *o) {
    if (_var_releasing) {
        int t = o->__type__();
        if (t == VAR_LIST || t == VAR_DICT) {
            if (_var_pending_n == _var_pending_cap) {
                size_t cap = _var_pending_cap ? _var_pending_cap * 2 : 64;
                var_object **p = (var_object **)realloc(_var_pending, cap * sizeof(var_object *));
                if (!p) {
                    delete o; // out of memory: fall back to freeing it in place
                    return;
                }
                _var_pending = p;
                _var_pending_cap = cap;
            }
            _var_pending[_var_pending_n++] = o;
            return;
        }
        delete o;
        return;
    }
    // The flag is up before the first delete, so every container freed while o dies is queued.
    _var_releasing = true;
    delete o;
    // Deleting a queued container may queue more, so the count is read again on each pass; the
    // loop ends only when nothing is left.
    while (_var_pending_n > 0)
        delete _var_pending[--_var_pending_n];
    // The queue's memory is given back after each outermost release, so nothing stays allocated
    // between releases.
    free(_var_pending);
    _var_pending = nullptr;
    _var_pending_cap = 0;
    _var_releasing = false;
}

// value is cleared before the release, so code reached from the freed object's destructor finds
// this handle empty instead of pointing at freed memory.
void var::__destroy__() {
    var_object *o = value;
    value = nullptr;
    if (o && --o->refs <= 0)
        _var_release(o);
}

// Always a new number object; the previous value loses this handle's reference.
void var::__init__(var_cnumber d) {
    var_object *o = new _var_number();
    o->__init__(d);
    __init__(o);
}

void var::__init__(int d) {
    __init__((var_cnumber)d);
}

// The bool object keeps d != 0, so 1 stores true and 0 false.
void var::__init__(bool b) {
    var_object *o = new _var_bool();
    o->__init__((var_cnumber)(b ? 1 : 0));
    __init__(o);
}

void var::__init__(const std::string &s) {
    var_object *o = new _var_string();
    o->__init__(s);
    __init__(o);
}

void var::__init__(const char *s) {
    __init__(std::string(s ? s : ""));
}

// With o already held and its count at 1, the count goes to 2 and __destroy__ brings it back to 1
// instead of freeing it.
void var::__init__(var_object *o) {
    // The new reference first: adopting the held object (or one only it keeps alive) must not free it.
    if (o)
        o->refs++;
    __destroy__();
    value = o;
}

// Equal by __eq__ keeps the held object. Numbers, bools and texts compare by value, lists and
// dicts only as the same object, so after a = b with equal texts, a and b may still hold two
// objects. A NaN never equals itself and is always rebound.
void var::operator=(const var &o) {
    if (__eq__(o))
        return;
    __init__(o.value);
}

// A null handle acts as none: the call goes to a none object on the stack. A call that returns a
// reference (__get__) lands on the base version, which gives the static _var_none_tmp, so nothing
// points into the stack object after the return.
#define VAR_FORWARD(call)                                                                                              \
    do {                                                                                                               \
        if (value)                                                                                                     \
            return value->call;                                                                                        \
        _var_none none;                                                                                                \
        return none.call;                                                                                              \
    } while (0)

int var::__type__() const {
    VAR_FORWARD(__type__());
}
// const applies to the handle only: __get__, __set__ and __del__ change the shared object, and
// every handle on it sees the change.
var &var::__get__(const var &key) const {
    VAR_FORWARD(__get__(key));
}
void var::__set__(const var &key, const var &v) const {
    VAR_FORWARD(__set__(key, v));
}
bool var::__has__(const var &key) const {
    VAR_FORWARD(__has__(key));
}
void var::__del__(const var &key) const {
    VAR_FORWARD(__del__(key));
}
int var::__len__() const {
    VAR_FORWARD(__len__());
}
var var::__slice__(int a, int b) const {
    VAR_FORWARD(__slice__(a, b));
}
var var::__copy__() const {
    VAR_FORWARD(__copy__());
}
var_object *var::__iter__() const {
    VAR_FORWARD(__iter__());
}
bool var::__next__(var &out) const {
    VAR_FORWARD(__next__(out));
}
bool var::__pair__(var &k, var &v) const {
    VAR_FORWARD(__pair__(k, v));
}
std::string var::__str__() const {
    VAR_FORWARD(__str__());
}
var_cnumber var::__num__() const {
    VAR_FORWARD(__num__());
}
bool var::__bool__() const {
    VAR_FORWARD(__bool__());
}
bool var::__lt__(const var &o) const {
    VAR_FORWARD(__lt__(o));
}
bool var::__eq__(const var &o) const {
    VAR_FORWARD(__eq__(o));
}
var var::__add__(const var &o) const {
    VAR_FORWARD(__add__(o));
}
var var::__mul__(const var &o) const {
    VAR_FORWARD(__mul__(o));
}
var var::__sub__(const var &o) const {
    VAR_FORWARD(__sub__(o));
}
var var::__div__(const var &o) const {
    VAR_FORWARD(__div__(o));
}

var::operator double() const {
    return __num__();
}
var::operator float() const {
    // A finite double beyond float's range goes to an infinity of its sign, since casting it
    // directly would be undefined; NaN and infinities pass through the cast.
    double d = __num__();
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return (float)d;
}
var::operator int() const {
    return kiv_d2i(__num__());
}
var::operator std::string() const {
    return __str__();
}
var::operator bool() const {
    return __bool__();
}

// The reference points into the container. For a list it is an element of its vector and is no
// longer valid after the list grows or loses elements; for a dict it lasts until that key is
// erased.
var &var::operator[](const var &key) const {
    return __get__(key);
}
var &var::operator[](int i) const {
    return __get__(var(i));
}
var &var::operator[](double d) const {
    return __get__(var(d));
}
var &var::operator[](bool b) const {
    return __get__(var(b));
}
// Dict keys go through __str__, so d[1] and d["1"] reach the same entry and d[true] reaches the
// entry "True"; a list parses a text key as a number.
var &var::operator[](const std::string &key) const {
    return __get__(var(key));
}
var &var::operator[](const char *key) const {
    return __get__(var(key));
}

bool var::operator==(const var &o) const {
    return __eq__(o);
}
bool var::operator!=(const var &o) const {
    return !__eq__(o);
}
bool var::operator<(const var &o) const {
    return __lt__(o);
}
// Compares as text: var(1) == "1" is false, since a number equals only a number.
bool var::operator==(const char *s) const {
    return __eq__(var(s));
}
bool var::operator==(const std::string &s) const {
    return __eq__(var(s));
}
bool var::operator==(double d) const {
    return __eq__(var(d));
}
bool var::operator==(float d) const {
    return __eq__(var(d));
}
bool var::operator==(int d) const {
    return __eq__(var(d));
}
bool var::operator==(bool b) const {
    return __eq__(var(b));
}

var var::operator+(const var &o) const {
    return __add__(o);
}
var var::operator*(const var &o) const {
    return __mul__(o);
}
var var::operator/(const var &o) const {
    return __div__(o);
}
var var::operator-(const var &o) const {
    return __sub__(o);
}
// The result is a new object, and only this handle moves to it; other handles on the old object
// keep the old value. For a list, a += b builds a new list.
var &var::operator+=(const var &o) {
    *this = __add__(o);
    return *this;
}
var &var::operator*=(const var &o) {
    *this = __mul__(o);
    return *this;
}
var &var::operator/=(const var &o) {
    *this = __div__(o);
    return *this;
}
var &var::operator-=(const var &o) {
    *this = __sub__(o);
    return *this;
}

// Unlike __has__, other kinds give false with no error. For a list this tests whether the value is
// an element, not whether the index exists; for a text it tests for a substring; for a dict it
// tests the key's __str__.
bool var::has(const var &key) const {
    int t = __type__();
    if (t == VAR_DICT || t == VAR_LIST || t == VAR_STRING)
        return __has__(key);
    return false;
}

// Nothing is logged and nothing is inserted: a missing dict key or an out-of-range list index
// returns def. With a list of 3, get(-1) is the last element and get(3) is def.
var var::get(const var &key, const var &def) const {
    int t = __type__();
    if (t == VAR_DICT) {
        const auto &m = static_cast<_var_dict *>(value)->value;
        auto it = m.find(key.__str__());
        return it == m.end() ? def : it->second;
    }
    if (t == VAR_LIST) {
        const auto &l = static_cast<_var_list *>(value)->value;
        int i = _var_list_index(key, (int)l.size());
        return i < 0 ? def : l[i];
    }
    return def;
}

std::string var::str() const {
    return __str__();
}

// --- public functions: var_object (base defaults)

var_object::~var_object() {}
// -1 is outside var_typename's table, so an error names this object "invalid".
int var_object::__type__() const {
    return -1;
}
void var_object::__init__(var_cnumber) {}
void var_object::__init__(const std::string &) {}
void var_object::__init__(int, int, const var *) {}
void var_object::__init__(bool) {}
// The base object holds no value, so its copy is just another base object.
var_object *var_object::__copy__() const {
    return new var_object();
}

// Builds, for example, "TypeError: 'bool' object does not support '__len__'". VAR_ERROR here
// records this function's line, and op names the failed call.
void var_object::_type_error(const char *op) const {
    std::string msg = "TypeError: '";
    msg += var_typename(__type__());
    msg += "' object does not support '";
    msg += op;
    msg += "'";
    VAR_ERROR(op, msg);
}

var &var_object::__get__(const var &) {
    // The none returned is the shared _var_none_tmp, which is reset on its next use.
    _type_error("__get__");
    return _var_none_tmp();
}
void var_object::__set__(const var &, const var &) {
    _type_error("__set__");
}
bool var_object::__has__(const var &) const {
    _type_error("__has__");
    return false;
}
void var_object::__del__(const var &) {
    _type_error("__del__");
}
int var_object::__len__() const {
    _type_error("__len__");
    return 0;
}
var var_object::__slice__(int, int) const {
    _type_error("__slice__");
    return var();
}
var_object *var_object::__iter__() {
    // Iterating a kind without elements yields nothing and logs nothing: this object's __next__
    // and __pair__ return false at once.
    return new var_object();
}
bool var_object::__next__(var &) {
    return false;
}
bool var_object::__pair__(var &, var &) {
    return false;
}
std::string var_object::__str__() const {
    return "";
}
var_cnumber var_object::__num__() const {
    return 0;
}
bool var_object::__bool__() const {
    return false;
}
bool var_object::__lt__(const var &) const {
    // Base objects are never less than or equal to anything.
    return false;
}
bool var_object::__eq__(const var &) const {
    return false;
}
var var_object::__add__(const var &) const {
    _type_error("__add__");
    return var();
}
var var_object::__mul__(const var &) const {
    _type_error("__mul__");
    return var();
}
var var_object::__sub__(const var &) const {
    _type_error("__sub__");
    return var();
}
var var_object::__div__(const var &) const {
    _type_error("__div__");
    return var();
}

// --- public functions: value kinds

// A new object of the same kind holding a copy of the value.
template <class T> static var_object *_var_copy_of(const T *self) {
    // The copy is shallow: a list's or dict's copy holds new handles on the same element objects,
    // so a nested list is shared by the original and the copy.
    T *o = new T();
    o->value = self->value;
    return o;
}

// Slice ends as Python reads them: negative from the end, start at least 0, end at most n.
static void _var_slice_bounds(int n, int &a, int &b) {
    // With n = 5, a = -2 and b = 100 give 3 and 5. a may still be past n and b below 0 (b = -9
    // gives -4), so each slice checks before using them.
    if (a < 0)
        a += n;
    a = std::max(0, a);
    if (b < 0)
        b += n;
    b = std::min(n, b);
}

// --- public functions: none

int _var_none::__type__() const {
    return VAR_NONE;
}
var_object *_var_none::__copy__() const {
    return new _var_none();
}
std::string _var_none::__str__() const {
    return "";
}
bool _var_none::__eq__(const var &o) const {
    // Any none equals any none, including a null handle, which reports VAR_NONE through
    // VAR_FORWARD.
    return o.__type__() == VAR_NONE;
}

// --- public functions: number

std::string _var_number_to_str(var_cnumber d) {
    // A whole number within int range prints as an integer: 3.0 gives "3" and -0.0 gives "0".
    // Other values print fixed with six decimals and lose trailing zeros: 2.5 gives "2.500000",
    // then "2.5", and 1e10 gives "10000000000.0".
    int t = kiv_d2i(d);
    char buf[VAR_NUMBER_TEXT_MAX];
    if ((double)t == d) {
        // Same digits as "%ld", without the format parsing: whole numbers are most of what gets printed.
        auto r = std::to_chars(buf, buf + sizeof(buf), t);
        return std::string(buf, (size_t)(r.ptr - buf));
    }
    // to_chars prints like "%f" in the "C" locale, so a script's os.setlocale cannot turn the point into a comma.
    auto r = std::to_chars(buf, buf + sizeof(buf) - 1, d, std::chars_format::fixed, 6);
    // One byte of the buffer is held back; text that still does not fit gives "0.0".
    if (r.ec != std::errc())
        return "0.0";
    int n = (int)(r.ptr - buf);
    // The loop stops when the character before the last one is the point, so "0.000000" trims to
    // "0.0", never to "0.", and "0.100000" trims to "0.1".
    while (n - 1 > 1 && buf[n - 1] == '0' && buf[n - 2] != '.')
        n--;
    return std::string(buf, n);
}

var_cnumber _var_str_to_number(const std::string &s) {
    // Follows strtod's rules with a point whatever the locale: "12abc" gives 12, and text with no
    // number gives 0.
    return kiv_platform_strtod_c(s.c_str(), nullptr);
}

void _var_number::__init__(var_cnumber d) {
    value = d;
}
var_object *_var_number::__copy__() const {
    return _var_copy_of(this);
}
int _var_number::__type__() const {
    return VAR_NUMBER;
}
std::string _var_number::__str__() const {
    return _var_number_to_str(value);
}
var_cnumber _var_number::__num__() const {
    return value;
}
bool _var_number::__bool__() const {
    return value != 0;
}
// A number is less than any value whose kind tag is larger. Otherwise it compares against o's
// __num__, so a text on the right is parsed first.
bool _var_number::__lt__(const var &o) const {
    if (VAR_NUMBER < o.__type__())
        return true;
    return value < o.__num__();
}
bool _var_number::__eq__(const var &o) const {
    // Only numbers equal numbers: var(1) == var(true) is false, and NaN equals nothing.
    return o.__type__() == VAR_NUMBER && value == o.__num__();
}
var _var_number::__add__(const var &o) const {
    // The right side goes through __num__: 2 + "3" gives 5 and 2 + a list gives 2, with no error.
    // A number on the left always gives a number.
    return var(value + o.__num__());
}
var _var_number::__mul__(const var &o) const {
    return var(value * o.__num__());
}
var _var_number::__sub__(const var &o) const {
    return var(value - o.__num__());
}
var _var_number::__div__(const var &o) const {
    return var(value / o.__num__());
}

// --- public functions: text

void _var_string::__init__(const std::string &s) {
    value = s;
}
var_object *_var_string::__copy__() const {
    return _var_copy_of(this);
}
int _var_string::__type__() const {
    return VAR_STRING;
}
bool _var_string::__has__(const var &key) const {
    // Tests for a substring of the key's __str__: "abc" has "b", it has 1 only if it contains "1",
    // and the empty text is found in any text.
    return value.find(key.__str__()) != std::string::npos;
}
int _var_string::__len__() const {
    return (int)value.size();
}

var _var_string::__slice__(int a, int b) const {
    // With "hello", slice(1, 3) gives "el" and slice(-3, 100) gives "llo". The a > n check keeps
    // substr from being given a start past the end, which it would throw on.
    int n = (int)value.size();
    _var_slice_bounds(n, a, b);
    if (a > n)
        return var("");
    if (a <= b)
        return var(value.substr(a, b - a));
    return var(value.substr(a));
}

var_object *_var_string::__iter__() {
    // owner holds a reference so the text outlives the iterator; the stored iterators stay valid
    // only while the text is not changed.
    _var_string_iter *it = new _var_string_iter();
    it->string_it = value.begin();
    it->string_end = value.end();
    it->owner = var(this);
    return it;
}
std::string _var_string::__str__() const {
    return value;
}
// The pointer points into the held object and stays valid only while some handle keeps that
// object.
const std::string *var_text(const var &v) {
    // Only a text's object answers VAR_STRING.
    return v.__type__() == VAR_STRING ? &static_cast<const _var_string *>(v.value)->value : nullptr;
}
bool _var_string::__bool__() const {
    return !value.empty();
}
bool _var_string::__lt__(const var &o) const {
    // Against the same or a smaller tag, compares bytewise with o's __str__.
    if (VAR_STRING < o.__type__())
        return true;
    return value < o.__str__();
}
bool _var_string::__eq__(const var &o) const {
    // The address check answers a text compared with itself without comparing bytes.
    const std::string *t = var_text(o);
    return t && (t == &value || value == *t);
}
var _var_string::__add__(const var &o) const {
    // Whatever is on the right is appended as its __str__: "n=" + 3 gives "n=3", "x" + 2.5 gives
    // "x2.5", and "a" + a list appends the list's address text.
    return var(value + o.__str__());
}
var_cnumber _var_string::__num__() const {
    return _var_str_to_number(value);
}

bool _var_string_iter::__next__(var &out) {
    if (string_it == string_end)
        return false;
    // Each byte comes out as a signed char: "A" gives 65, and a UTF-8 lead byte 0xC3 gives -61.
    out = var((int)static_cast<signed char>(*string_it));
    ++string_it;
    return true;
}

bool _var_string_iter::__pair__(var &k, var &v) {
    if (string_it == string_end)
        return false;
    // k is the running position n, which goes up by one after each pair, beside the byte.
    k = var(n);
    v = var((int)static_cast<signed char>(*string_it));
    ++string_it;
    n++;
    return true;
}

// --- public functions: bool

void _var_bool::__init__(var_cnumber d) {
    value = (d != 0);
}
var_object *_var_bool::__copy__() const {
    return _var_copy_of(this);
}
int _var_bool::__type__() const {
    return VAR_BOOL;
}
std::string _var_bool::__str__() const {
    // These two texts are also what a bool becomes as a dict key, so d[true] is the entry "True".
    return value ? "True" : "False";
}
var_cnumber _var_bool::__num__() const {
    return value ? 1 : 0;
}
bool _var_bool::__bool__() const {
    return value;
}
bool _var_bool::__eq__(const var &o) const {
    // A bool equals only a bool: var(true) == var(1) is false.
    return o.__type__() == VAR_BOOL && value == o.__bool__();
}

// --- public functions: containers

static std::string _var_addr_str(const char *kind, const void *p) {
    char buf[64];
    // The object's address is its text, so two lists with the same elements print differently, and
    // as dict keys each list is its own key.
    snprintf(buf, sizeof(buf), "<%s instance at %p>", kind, p);
    return buf;
}

static bool _var_addr_lt(const void *a, const var &o) {
    // std::less gives a total order on any pointers, which the built-in < does not promise for
    // unrelated objects.
    return std::less<const void *>()(a, static_cast<const void *>(o.value));
}

// list

void _var_list::__init__(int, int n, const var *items) {
    // Appends to whatever the list already holds; the reserve makes at most one reallocation.
    value.reserve(value.size() + n);
    for (int i = 0; i < n; i++)
        value.push_back(items[i]);
}

var_object *_var_list::__copy__() const {
    return _var_copy_of(this);
}
int _var_list::__type__() const {
    return VAR_LIST;
}

var &_var_list::__get__(const var &key) {
    // A failed read logs IndexError and returns the shared none. The next _var_none_tmp call
    // resets it, so anything written through it is lost.
    int i = _var_list_index(key, (int)value.size());
    if (i < 0) {
        VAR_ERROR("__get__", "IndexError: list index out of range");
        return _var_none_tmp();
    }
    return value[i];
}

void _var_list::__set__(const var &key, const var &v) {
    // Assignment never grows the list: the index must already exist.
    int i = _var_list_index(key, (int)value.size());
    if (i < 0) {
        VAR_ERROR("__set__", "IndexError: list assignment index out of range");
        return;
    }
    value[i] = v;
}

bool _var_list::__has__(const var &key) const {
    // Tests membership by value through _find, not whether an index exists: [5] has 5 but not 0.
    return _find(key) != -1;
}
void _var_list::__del__(const var &key) {
    _pop(key);
}
int _var_list::__len__() const {
    return (int)value.size();
}
bool _var_list::__bool__() const {
    return !value.empty();
}

var _var_list::__slice__(int a, int b) const {
    // Elements are shared with the source, not copied. a > b leaves the new list empty: with n = 3
    // and a = 5, a stays 5 and b is at most 3.
    _var_slice_bounds((int)value.size(), a, b);
    _var_list *o = new _var_list();
    if (a <= b)
        o->value.assign(value.begin() + a, value.begin() + b);
    return var(o);
}

var_object *_var_list::__iter__() {
    _var_list_iter *it = new _var_list_iter();
    // list_end fixes the length at the start, so elements appended while iterating are not
    // visited. owner keeps the list alive for the raw pointer.
    it->list = &value;
    it->list_end = value.size();
    it->owner = var(this);
    return it;
}

std::string _var_list::__str__() const {
    return _var_addr_str("list", this);
}
var_cnumber _var_list::__num__() const {
    return 0;
}
bool _var_list::__lt__(const var &o) const {
    // A list is less than any kind with a larger tag. Among lists the order is by address, fixed
    // for the objects' lifetime but unrelated to their contents.
    return o.__type__() > VAR_LIST || _var_addr_lt(this, o);
}
bool _var_list::__eq__(const var &o) const {
    // Equality is identity only: two lists with equal elements are not equal, so list_find finds a
    // nested list only as that same object.
    return o.__type__() == VAR_LIST && o.value == this;
}

var _var_list::__add__(const var &o) const {
    // Only a list may follow; anything else logs and gives none. The result is a new list sharing
    // the element objects of both sides.
    if (o.__type__() != VAR_LIST) {
        VAR_ERROR("__add__", "TypeError: can only concatenate list to list");
        return var();
    }
    const std::vector<var> &other = static_cast<const _var_list *>(o.value)->value;
    _var_list *r = new _var_list();
    r->value.reserve(value.size() + other.size());
    r->value.insert(r->value.end(), value.begin(), value.end());
    r->value.insert(r->value.end(), other.begin(), other.end());
    return var(r);
}

int _var_list::_find(const var &v) const {
    // Returns the first match by __eq__: numbers, bools and texts by value, lists and dicts by
    // identity; -1 when none matches.
    for (size_t i = 0; i < value.size(); i++)
        if (value[i].__eq__(v))
            return (int)i;
    return -1;
}

void _var_list::_pop(const var &key) {
    // Uses the same index rule as __get__: -1 removes the last element.
    int i = _var_list_index(key, (int)value.size());
    if (i < 0) {
        VAR_ERROR("_pop", "IndexError: list assignment index out of range");
        return;
    }
    value.erase(value.begin() + i);
}

void _var_list::_append(const var &v) {
    value.push_back(v);
}

void _var_list::_insert(int i, const var &v) {
    // i counts from the end once when negative: with n = 3, -1 gives 2, so v goes before the last
    // element.
    int n = (int)value.size();
    if (i < 0)
        i += n;
    i = std::max(0, std::min(i, n - 1));
    // v may be an element of this list; take a handle before the array moves.
    var keep(v);
    value.insert(value.begin() + i, keep);
}

void _var_list::_extend(const var &o) {
    if (o.__type__() != VAR_LIST) {
        VAR_ERROR("_extend", "TypeError: lists may only be extended by lists");
        return;
    }
    // A copy first: extending a list by itself would otherwise read the array while it grows.
    std::vector<var> items = static_cast<const _var_list *>(o.value)->value;
    value.insert(value.end(), items.begin(), items.end());
}

// A strict weak order over every kind: kind tag first, then the order within the kind; NaN sorts last among
// numbers. Within one kind it matches __lt__, which across kinds is not an ordering std::sort may be given.
static bool _var_sort_less(const var &a, const var &b) {
    // std::sort is not stable, so elements this order holds equal, such as two bools or two NaNs,
    // may end in any relative order. Bools, nones and other kinds reach default and are all equal
    // to each other.
    int ta = a.__type__(), tb = b.__type__();
    if (ta != tb)
        return ta < tb;
    switch (ta) {
    case VAR_NUMBER: {
        double x = a.__num__(), y = b.__num__();
        if (std::isnan(x))
            return false;
        if (std::isnan(y))
            return true;
        return x < y;
    }
    case VAR_STRING:
        return static_cast<const _var_string *>(a.value)->value < static_cast<const _var_string *>(b.value)->value;
    case VAR_LIST:
    case VAR_DICT:
        return std::less<const void *>()(a.value, b.value);
    default:
        return false;
    }
}

void _var_list::_sort() {
    std::sort(value.begin(), value.end(), _var_sort_less);
}
void _var_list::_reverse() {
    std::reverse(value.begin(), value.end());
}

bool _var_list_iter::__next__(var &out) {
    // The walk ends past the smaller of the starting length and the current size, so a list
    // shortened during iteration is never read past its end.
    if (!list || list_it >= std::min(list_end, list->size()))
        return false;
    out = (*list)[list_it];
    list_it++;
    return true;
}

bool _var_list_iter::__pair__(var &k, var &v) {
    if (!list || list_it >= std::min(list_end, list->size()))
        return false;
    // The element first: k may be the caller's handle on an element of this very list.
    var item = (*list)[list_it];
    k = var(n);
    v = item;
    list_it++;
    n++;
    return true;
}

// dict

void _var_dict::__init__(int, int n, const var *items) {
    // Items are read as key, value pairs, with keys through __str__. A later duplicate key wins,
    // so pairs "a", 1, "a", 2 leave "a" at 2, and an odd last item is dropped.
    for (int i = 0; i + 1 < n; i += 2)
        value[items[i].__str__()] = items[i + 1];
}

var_object *_var_dict::__copy__() const {
    return _var_copy_of(this);
}
int _var_dict::__type__() const {
    return VAR_DICT;
}
var &_var_dict::__get__(const var &key) {
    // std::map's operator[] adds a missing key with a none value, so reading d["x"] makes len(d)
    // grow by 1; get and has read without adding.
    return value[key.__str__()];
}
void _var_dict::__set__(const var &key, const var &v) {
    // keep holds v's object while the old value is replaced, in case v is owned by that old value,
    // whose release would otherwise free v mid-assignment.
    var keep(v);
    value[key.__str__()] = keep;
}
bool _var_dict::__has__(const var &key) const {
    return value.find(key.__str__()) != value.end();
}

void _var_dict::__del__(const var &key) {
    auto it = value.find(key.__str__());
    if (it == value.end()) {
        // Deleting a missing key only logs KeyError; the dict is unchanged.
        VAR_ERROR("__del__", "dict::__del__:KeyError");
        return;
    }
    // The entry's value may own the key var itself; release it after the map no longer points to it.
    var keep(it->second);
    value.erase(it);
}

int _var_dict::__len__() const {
    return (int)value.size();
}
bool _var_dict::__bool__() const {
    return !value.empty();
}

var_object *_var_dict::__iter__() {
    // Takes no snapshot: the walk resumes by key through _var_dict_iter_step, so changes made
    // while iterating are followed.
    _var_dict_iter *it = new _var_dict_iter();
    it->dict = &value;
    it->owner = var(this);
    return it;
}

std::string _var_dict::__str__() const {
    return _var_addr_str("dict", this);
}
bool _var_dict::__lt__(const var &o) const {
    return o.__type__() > VAR_DICT || _var_addr_lt(this, o);
}
bool _var_dict::__eq__(const var &o) const {
    return o.__type__() == VAR_DICT && o.value == this;
}

static std::map<std::string, var>::iterator _var_dict_iter_step(_var_dict_iter *it) {
    // Resumes just past the last key returned instead of keeping a map iterator, so erasing that
    // entry during iteration does no harm. Keys come in sorted order: after "a", with "c" next, a
    // "b" inserted meanwhile is visited, but a key inserted before "a" is not.
    auto p = it->started ? it->dict->upper_bound(it->last_key) : it->dict->begin();
    if (p != it->dict->end()) {
        it->last_key = p->first;
        it->started = true;
    }
    return p;
}

bool _var_dict_iter::__next__(var &out) {
    if (!dict)
        return false;
    auto p = _var_dict_iter_step(this);
    if (p == dict->end())
        return false;
    // Yields the key as text, not its value.
    out = var(p->first);
    return true;
}

bool _var_dict_iter::__pair__(var &k, var &v) {
    if (!dict)
        return false;
    auto p = _var_dict_iter_step(this);
    if (p == dict->end())
        return false;
    // The value handle is taken first, as in the list iterator's __pair__.
    var item = p->second;
    k = var(p->first);
    v = item;
    return true;
}

// --- public functions: free functions

var var_dict() {
    // Returns an empty dict. The other forms fill it with the given key, value pairs in order,
    // with keys through __str__.
    return var(VAR_DICT, 0);
}
var var_dict(const var &k1, const var &v1) {
    return var(VAR_DICT, 2, k1, v1);
}
var var_dict(const var &k1, const var &v1, const var &k2, const var &v2) {
    return var(VAR_DICT, 4, k1, v1, k2, v2);
}
var var_dict(const var &k1, const var &v1, const var &k2, const var &v2, const var &k3, const var &v3) {
    return var(VAR_DICT, 6, k1, v1, k2, v2, k3, v3);
}
var var_list() {
    return var(VAR_LIST, 0);
}
std::string var_str(const var &v) {
    return v.__str__();
}
double var_max(double a, double b) {
    // Not symmetric with NaN: var_max(NaN, 1) gives 1 but var_max(1, NaN) gives NaN; var_min
    // behaves the same way.
    return a > b ? a : b;
}
double var_min(double a, double b) {
    return a < b ? a : b;
}

const char *var_typename(int tag) {
    static const char *names[] = {"none", "number", "string", "list", "dict", "bool"};
    // Tags outside 0 to 5 give "invalid", as the base object's -1 does.
    if (tag < 0 || tag > 5)
        return "invalid";
    return names[tag];
}

std::string &var_get_errstr() {
    // One string for the whole process, shared by all threads. It holds the last error until the
    // next one replaces it and is never cleared here.
    static std::string errstr;
    return errstr;
}

var &_var_none_tmp() {
    // One static handle, set back to none on each call; every failed read returns this same
    // reference.
    static var tmp;
    tmp = var();
    return tmp;
}

// --- public functions: list helpers

static _var_list *_var_as_list(const var &e, const char *op, int line) {
    // Logs "UnsupportedError" with the line in the helper that called; the helper then does
    // nothing or returns -1.
    if (e.__type__() != VAR_LIST) {
        _var_error(__FILE__, line, op, "UnsupportedError");
        return nullptr;
    }
    return static_cast<_var_list *>(e.value);
}

void list_append(const var &e, const var &v) {
    if (_var_list *l = _var_as_list(e, "list_append", __LINE__))
        l->_append(v);
}

void list_insert(const var &e, int k, const var &v) {
    if (_var_list *l = _var_as_list(e, "list_insert", __LINE__))
        l->_insert(k, v);
}

void list_extend(const var &e, const var &v) {
    if (_var_list *l = _var_as_list(e, "list_extend", __LINE__))
        l->_extend(v);
}

int list_find(const var &e, const var &v) {
    if (_var_list *l = _var_as_list(e, "list_find", __LINE__))
        return l->_find(v);
    return -1;
}

void list_sort(const var &e) {
    if (_var_list *l = _var_as_list(e, "list_sort", __LINE__))
        l->_sort();
}

void list_reverse(const var &e) {
    if (_var_list *l = _var_as_list(e, "list_reverse", __LINE__))
        l->_reverse();
}

// --- public functions: text helpers

int str_find(const std::string &value, const std::string &v) {
    // Returns -1 when v is missing; the empty v is found at 0.
    size_t p = value.find(v);
    return p == std::string::npos ? -1 : (int)p;
}

var str_join(const std::string &value, const var &v) {
    // Items go through __str__, with the separator only between them: [1, 2.5] joined by ", "
    // gives "1, 2.5". A non-list logs TypeError and gives none.
    if (v.__type__() != VAR_LIST) {
        VAR_ERROR("str_join", "TypeError");
        return var();
    }
    const std::vector<var> &items = static_cast<const _var_list *>(v.value)->value;
    std::string r;
    for (size_t i = 0; i < items.size(); i++) {
        if (i)
            r += value;
        r += items[i].__str__();
    }
    return var(r);
}

std::string str_replace(std::string value, const std::string &k, const std::string &v) {
    // An empty pattern matches everywhere without advancing: leave the text as it is.
    if (k.empty())
        return value;
    size_t p = 0;
    while ((p = value.find(k, p)) != std::string::npos) {
        value.replace(p, k.size(), v);
        // The search resumes after the inserted text, so a replacement that contains k is not
        // replaced again: replacing "a" with "aa" in "aa" gives "aaaa" and ends.
        p += v.size();
    }
    return value;
}

var str_split(const std::string &value, const std::string &delim) {
    var r = var_list();
    _var_list *l = static_cast<_var_list *>(r.value);
    // An empty delimiter would split forever: the whole text is the only piece.
    if (delim.empty()) {
        l->_append(var(value));
        return r;
    }
    // Every delimiter makes a cut: "a,,b" split by "," gives "a", "" and "b", "a," gives "a" and
    // "", and the empty text gives one empty piece.
    size_t s = 0, q;
    while ((q = value.find(delim, s)) != std::string::npos) {
        l->_append(var(value.substr(s, q - s)));
        s = q + delim.size();
    }
    l->_append(var(value.substr(s)));
    return r;
}

std::string str_strip(const std::string &value) {
    // Trims from both ends; an all-blank text gives "".
    size_t a = 0, b = value.size();
    while (a < b && _var_isws(value[a]))
        a++;
    while (b > a && _var_isws(value[b - 1]))
        b--;
    return value.substr(a, b - a);
}

// ASCII only: a script's os.setlocale to a single-byte locale must not rewrite the bytes of UTF-8 text.
std::string str_lower(std::string value) {
    for (char &c : value)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return value;
}

std::string str_upper(std::string value) {
    // ASCII only, as in str_lower: bytes above 127 are unchanged.
    for (char &c : value)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return value;
}
