// Tests of the dynamic value var: handle sharing, scalar kinds, containers, errors and the text helpers.
#include "kiv_var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// NaN compares unequal to itself, which several rows rely on.
const double NaN = std::nan("");

// Lists as "[a, 'b', [c]]"; texts quoted so that kinds show.
std::string dump(const var &v) {
    // Strings are quoted, lists are walked with __iter__/__next__ and dumped recursively, none
    // prints as "none", and every other kind uses its own __str__.
    switch (v.__type__()) {
    case VAR_STRING:
        return "'" + v.__str__() + "'";
    case VAR_LIST: {
        std::string r = "[";
        var it(v.__iter__()), x;
        bool first = true;
        while (it.__next__(x)) {
            r += first ? "" : ", ";
            r += dump(x);
            first = false;
        }
        return r + "]";
    }
    case VAR_NONE:
        return "none";
    default:
        return v.__str__();
    }
}

// Builds a list by appending the items in order.
var L(std::initializer_list<var> items) {
    var l = var_list();
    for (const var &x : items)
        list_append(l, x);
    return l;
}

// Describes one failing operation. op runs it and returns its result as text, result is that
// expected text, and error is the message expected in var_get_errstr.
struct ErrorRow {
    const char *name;
    std::function<std::string()> op; // returns the neutral result, dumped
    const char *result;
    const char *error;
    const char *where = nullptr; // operation named in the log prefix; the quoted one of a TypeError when unset
};

TEST(Var, ErrorsAreLoggedStoredAndNeutral) {
    // iter holds an iterator, whose type name in messages is "invalid".
    var num(5), text("abc"), t(true), d = var_dict("k", 1), l = L({10, 20, 30});
    var iter(l.__iter__());
    const ErrorRow rows[] = {
        {"len of number", [&] { return std::to_string(num.__len__()); }, "0",
         "TypeError: 'number' object does not support '__len__'"},
        {"len of iterator", [&] { return std::to_string(iter.__len__()); }, "0",
         "TypeError: 'invalid' object does not support '__len__'"},
        {"text times number", [&] { return dump(text.__mul__(2)); }, "none",
         "TypeError: 'string' object does not support '__mul__'"},
        {"bool plus number", [&] { return dump(t.__add__(1)); }, "none",
         "TypeError: 'bool' object does not support '__add__'"},
        {"get on none", [&] { return dump(var().__get__("a")); }, "none",
         "TypeError: 'none' object does not support '__get__'"},
        {"slice of dict", [&] { return dump(d.__slice__(0, 1)); }, "none",
         "TypeError: 'dict' object does not support '__slice__'"},
        {"has on number", [&] { return std::to_string(num.__has__(1)); }, "0",
         "TypeError: 'number' object does not support '__has__'"},
        {"list minus", [&] { return dump(l.__sub__(l)); }, "none",
         "TypeError: 'list' object does not support '__sub__'"},
        {"list index past end", [&] { return dump(l[3]); }, "none", "IndexError: list index out of range", "__get__"},
        {"list NaN index", [&] { return dump(l[var(NaN)]); }, "none", "IndexError: list index out of range", "__get__"},
        {"list huge index", [&] { return dump(l[var(1e10)]); }, "none", "IndexError: list index out of range",
         "__get__"},
        {"list huge negative index", [&] { return dump(l[var(-1e10)]); }, "none", "IndexError: list index out of range",
         "__get__"},
        {"list set past end",
         [&] {
             // Index 3 is one past the last of three elements, and the list must stay unchanged.
             l.__set__(3, 1);
             return dump(l);
         },
         "[10, 20, 30]", "IndexError: list assignment index out of range", "__set__"},
        {"list del past end",
         [&] {
             // -4 lies before the first of three elements. The log names _pop as the operation.
             l.__del__(-4);
             return dump(l);
         },
         "[10, 20, 30]", "IndexError: list assignment index out of range", "_pop"},
        {"list plus number", [&] { return dump(l + var(1)); }, "none", "TypeError: can only concatenate list to list",
         "__add__"},
        {"extend by dict",
         [&] {
             list_extend(l, d);
             return dump(l);
         },
         "[10, 20, 30]", "TypeError: lists may only be extended by lists", "_extend"},
        {"del missing dict key",
         [&] {
             // The missing key leaves the single entry in place and stores a message of a
             // different form from the TypeErrors.
             d.__del__("zz");
             return std::to_string(d.__len__());
         },
         "1", "dict::__del__:KeyError", "__del__"},
        {"append to dict",
         [&] {
             // The list helpers called on non-lists report UnsupportedError and leave the value
             // untouched.
             list_append(d, 1);
             return std::to_string(d.__len__());
         },
         "1", "UnsupportedError", "list_append"},
        {"find in number", [&] { return std::to_string(list_find(num, 5)); }, "-1", "UnsupportedError", "list_find"},
        {"insert into text",
         [&] {
             list_insert(text, 0, 1);
             return dump(text);
         },
         "'abc'", "UnsupportedError", "list_insert"},
        {"sort none",
         [&] {
             list_sort(var());
             return std::string("-");
         },
         "-", "UnsupportedError", "list_sort"},
        {"reverse bool",
         [&] {
             list_reverse(t);
             return dump(t);
         },
         "True", "UnsupportedError", "list_reverse"},
        {"join over dict", [&] { return dump(str_join(", ", d)); }, "none", "TypeError", "str_join"},
    };
    // For each row: clear the stored error, capture stdout around the operation, then check the
    // neutral result, the stored error and the single log line.
    for (const ErrorRow &r : rows) {
        // var_get_errstr returns a writable reference. Clearing it stops a message left by an
        // earlier row from passing this one.
        var_get_errstr() = "";
        testing::internal::CaptureStdout();
        std::string got = r.op();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, r.result) << r.name;
        EXPECT_EQ(var_get_errstr(), r.error) << r.name;
        // One line: "[kiv_var.cpp:<op>:<line>] <message>\n", with no folder of the source path.
        std::string where = r.where ? r.where : "";
        // With no explicit where, the operation is the last quoted name. In "TypeError: 'number'
        // object does not support '__len__'", q2 is the final quote and q1 the one before it,
        // giving __len__.
        if (!r.where) {
            std::string e = r.error;
            size_t q2 = e.rfind('\''), q1 = e.rfind('\'', q2 - 1);
            where = e.substr(q1 + 1, q2 - q1 - 1);
        }
        // rfind at position 0 returning 0 is a prefix test.
        EXPECT_EQ(out.rfind("[kiv_var.cpp:" + where + ":", 0), 0u) << r.name << ": log was '" << out << "'";
        EXPECT_NE(out.find(std::string("] ") + r.error + "\n"), std::string::npos)
            << r.name << ": log was '" << out << "'";
        // No '/' may appear anywhere, so the source file shows by its bare name.
        EXPECT_EQ(out.find('/'), std::string::npos) << r.name << ": log was '" << out << "'";
        // Exactly one newline, so each error logs a single line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << r.name << ": log was '" << out << "'";
    }
}

// The rows fix the number format. Whole numbers within int range print bare, larger whole numbers
// end in ".0", and fractions keep up to six decimals with trailing zeros dropped. Tiny magnitudes
// give "0.0" or "-0.0", and -0.0 prints as "0".
TEST(Var, NumberText) {
    char huge[400];
    snprintf(huge, sizeof(huge), "%f", DBL_MAX);                 // the test runs in the "C" locale
    // %f ends in ".000000", so cutting five characters leaves ".0".
    std::string huge_text = std::string(huge, strlen(huge) - 5); // six zero decimals trimmed to one
    const struct {
        double in;
        const char *out;
    } rows[] = {
        {0, "0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {1.5, "1.5"},
        {0.05, "0.05"},
        {1.0 / 3, "0.333333"},
        {2.0000001, "2.0"},
        {1e-7, "0.0"},
        {-1e-7, "-0.0"},
        {-0.0, "0"},
        {3, "3"},
        {3e9, "3000000000.0"},
        {123456.789, "123456.789"},
        {-2147483648.0, "-2147483648"},
        {2147483647.0, "2147483647"},
        {2147483648.0, "2147483648.0"},
        {-2147483649.0, "-2147483649.0"},
        {1e22, "10000000000000000000000.0"},
        {-1180591620717411303424.0, "-1180591620717411303424.0"},
        {DBL_MAX, huge_text.c_str()},
    };
    for (const auto &r : rows)
        EXPECT_EQ(var(r.in).__str__(), r.out) << "number " << r.in;
    // Texts of NaN and the infinities are free; they must only come out whole.
    for (double d : {NaN, HUGE_VAL, -HUGE_VAL, -DBL_MAX})
        EXPECT_FALSE(var(d).__str__().empty()) << d;
    // Unlike NaN and the infinities, -DBL_MAX has a fixed text: the huge text with a leading
    // minus.
    EXPECT_EQ(var(-DBL_MAX).__str__(), "-" + huge_text);
}

// kiv_d2i truncates toward zero, maps NaN to 0 and clamps out-of-range values to INT_MIN or
// INT_MAX. The int conversion of var must agree with it.
TEST(Var, CheckedConversions) {
    const struct {
        double in;
        int d2i;
        float f;
    } rows[] = {
        {2.9, 2, 2.9f},
        {-2.9, -2, -2.9f},
        {NaN, 0, NAN},
        {1e10, INT_MAX, 1e10f},
        {-1e10, INT_MIN, -1e10f},
        {HUGE_VAL, INT_MAX, HUGE_VALF},
        {1e300, INT_MAX, HUGE_VALF},
        {-1e300, INT_MIN, -HUGE_VALF},
        {2147483647.5, INT_MAX, 2147483648.0f},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(kiv_d2i(r.in), r.d2i) << r.in;
        EXPECT_EQ((int)var(r.in), r.d2i) << r.in;
        // In the float conversion, 1e300 overflows to infinity, and 2147483647.5 rounds to the
        // nearest float, 2147483648.
        float f = var(r.in);
        // NaN never equals itself, so it is checked with isnan.
        if (std::isnan(r.f)) {
            EXPECT_TRUE(std::isnan(f)) << r.in;
        } else {
            EXPECT_EQ(f, r.f) << r.in;
        }
    }
}

// Number text and text to number must not follow a locale that a script sets with os.setlocale.
TEST(Var, NumbersIgnoreTheCLocale) {
    std::string dir;
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char *got = nullptr;
    // Tries common names for a locale whose decimal separator is a comma.
    for (const char *n : names)
        if ((got = setlocale(LC_ALL, n)))
            break;
    if (!got) {
        // None installed: build one in a scratch directory.
        char tmpl[] = "/tmp/var_test_locale_XXXXXX";
        // mkdtemp rewrites the XXXXXX in the writable array.
        if (mkdtemp(tmpl)) {
            dir = tmpl;
            // localedef compiles the locale into the scratch folder, with its output discarded.
            std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
            // -1 only means the shell could not be run. A failed localedef shows up in the
            // decimal_point check below.
            if (system(cmd.c_str()) != -1) {
                // LOCPATH makes setlocale look in the scratch folder.
                setenv("LOCPATH", dir.c_str(), 1);
                got = setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
    }
    // Runs at scope exit, also after GTEST_SKIP: it restores the C locale, drops LOCPATH and
    // deletes the scratch folder. It keeps its own copy of dir, taken after dir is set.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            setlocale(LC_ALL, "C");
            unsetenv("LOCPATH");
            if (!dir.empty())
                (void)!system(("rm -rf '" + dir + "'").c_str());
        }
    } cleanup{dir};
    // The test only means something when the locale really uses a comma.
    if (!got || std::string(localeconv()->decimal_point) != ",")
        GTEST_SKIP() << "no locale with a decimal comma available (install locales or localedef)";
    std::string text = var(1.5).__str__(), big = var(3e9).__str__();
    // Text to number must read '.' as the decimal point and stop at "kg".
    double num = var("7.5kg").__num__();
    EXPECT_EQ(text, "1.5");
    EXPECT_EQ(big, "3000000000.0");
    EXPECT_EQ(num, 7.5);
}

TEST(Var, HandleSharingAndAssignment) {
    // A copy of none is a real object of type none. It still compares equal to the default var
    // both ways and reads as empty text, 0 and false.
    var none_obj = var().__copy__();
    EXPECT_EQ(none_obj.__type__(), VAR_NONE);
    EXPECT_NE(none_obj.value, nullptr);
    EXPECT_TRUE(var() == none_obj);
    EXPECT_TRUE(none_obj == var());
    EXPECT_EQ(none_obj.__str__(), "");
    EXPECT_EQ(none_obj.__num__(), 0);
    EXPECT_FALSE(none_obj.__bool__());

    // Numbers compare by value across int and double, and a bool never equals a number.
    EXPECT_TRUE(var(3) == var(3.0));
    EXPECT_EQ(var(true).__type__(), VAR_BOOL);
    EXPECT_FALSE(var(true) == var(1));

    // Copying a list var shares the list, so appending through b shows in a.
    var a = var_list(), b = a;
    list_append(b, 1);
    EXPECT_EQ(a.__len__(), 1);

    var n(4), m = n;
    // __init__ replaces only m's value; n, copied before, keeps 4.
    m.__init__(5.0);
    EXPECT_EQ((int)n, 4);
    EXPECT_EQ((int)m, 5);

    // Self-assignment of objects that are not equal to themselves must keep them alive.
    var walked = L({1});
    var self_rows[] = {var_list(), var(NaN), var(walked.__iter__()), var("x")};
    for (var &v : self_rows) {
        var_object *o = v.value;
        int refs = o->refs;
        const var &same = v;
        // same aliases v, so this assignment reads and writes one var. The next two lines bring
        // the same value back through a second handle.
        v = same;
        var other = v;
        v = other;
        // The object survives and still belongs to v, and other's handle accounts for the one
        // extra reference.
        EXPECT_EQ(v.value, o);
        EXPECT_EQ(o->refs, refs + 1);
    }

    var one(1);
    var_object *own = one.value;
    // Assigning an equal number keeps the existing object. Assigning a text with the same content
    // still changes the kind.
    one = var(1.0);
    EXPECT_EQ(one.value, own) << "an equal number keeps the target's object";
    one = var("1");
    EXPECT_EQ(one.__type__(), VAR_STRING);

    // Builder: later key wins; unknown kinds give none.
    var dd(VAR_DICT, 4, "x", 1, "x", 2);
    EXPECT_EQ(dd.__len__(), 1);
    EXPECT_EQ((int)dd["x"], 2);
    // Kind 7 is unknown, so the builder gives none.
    EXPECT_EQ(var(7, 2, 1, 2).__type__(), VAR_NONE);
    EXPECT_EQ(dump(var(VAR_LIST, 3, 1, "a", true)), "[1, 'a', True]");
    EXPECT_EQ(dump(var_dict("b", 2, "a", 1, "c", 3)["c"]), "3");
}

TEST(Var, ScratchNoneAndFallbacks) {
    var num(1);
    // Stdout is captured only to keep the failing accesses' error logs out of the output.
    testing::internal::CaptureStdout();
    // Indexing a number fails and returns a reference to one shared scratch var.
    var &r = num["a"];
    r = var(5);
    var &r2 = num["b"];
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(&r, &r2);
    // Although 5 was written through r, the second failing access hands back the same var reset to
    // none.
    EXPECT_EQ(r2.__type__(), VAR_NONE) << "the next failing access resets the scratch value";

    const struct {
        int tag;
        const char *name;
    } names[] = {{-1, "invalid"}, {0, "none"}, {1, "number"}, {2, "string"},
                 {3, "list"},     {4, "dict"}, {5, "bool"},   {6, "invalid"}};
    // Tags 0 to 5 name the kinds, and anything outside that range gives "invalid".
    for (const auto &n : names)
        EXPECT_STREQ(var_typename(n.tag), n.name) << n.tag;

    // NaN as the second argument comes through, while as the first it gives way to the other
    // value.
    EXPECT_TRUE(std::isnan(var_max(1, NaN)));
    EXPECT_TRUE(std::isnan(var_min(1, NaN)));
    EXPECT_EQ(var_max(NaN, 1), 1);
    EXPECT_EQ(var_min(2, 3), 2);
}

// Number times text gives 0, and text plus a number or none appends to the text. true counts as 1.
// __num__ reads a leading number after spaces, or gives 0. A text contains a number when it
// contains that number's text.
TEST(Var, ScalarOperations) {
    const struct {
        const char *name;
        var got;
        const char *want;
    } rows[] = {
        {"2 times 'abc'", var(2) * var("abc"), "0"},
        {"'a' plus 1", var("a") + var(1), "'a1'"},
        {"'a' plus none", var("a") + var(), "'a'"},
        {"1 over 0", var(1) / var(0), "inf"},
        {"3 minus true", var(3) - var(true), "2"},
        {"num of '  7.5kg'", var(var("  7.5kg").__num__()), "7.5"},
        {"num of '12abc'", var(var("12abc").__num__()), "12"},
        {"num of ''", var(var("").__num__()), "0"},
        {"num of 'x'", var(var("x").__num__()), "0"},
        {"slice 1,3", var("hello").__slice__(1, 3), "'el'"},
        {"slice -3,-1", var("hello").__slice__(-3, -1), "'ll'"},
        {"slice 0,99", var("hello").__slice__(0, 99), "'hello'"},
        {"slice 3,1", var("hello").__slice__(3, 1), "'lo'"},
        {"slice -99,2", var("hello").__slice__(-99, 2), "'he'"},
        {"slice past end", var("hello").__slice__(9, 2), "''"},
        {"slice past end both", var("hello").__slice__(9, 12), "''"},
        {"slice at end", var("hello").__slice__(5, 1), "''"},
        {"list slice 1,3", L({0, 1, 2, 3, 4}).__slice__(1, 3), "[1, 2]"},
        {"list slice -2,5", L({0, 1, 2, 3, 4}).__slice__(-2, 5), "[3, 4]"},
        {"list slice -99,1", L({0, 1, 2, 3, 4}).__slice__(-99, 1), "[0]"},
        {"list slice past end", L({0, 1, 2}).__slice__(7, 9), "[]"},
        {"list slice inverted", L({0, 1, 2}).__slice__(2, 1), "[]"},
        {"has 'abc' ''", var(var("abc").__has__("")), "True"},
        {"has 'a10' 10", var(var("a10").__has__(10)), "True"},
        {"NaN bool", var(var(NaN).__bool__()), "True"},
        {"NaN equal to itself", var(var(NaN) == var(NaN)), "False"},
    };
    // Slices take a start and an end, negatives counting from the end and both clamped. For texts,
    // an end before the start keeps the rest from the start ("lo" from 3,1), while for lists it
    // gives an empty list.
    for (const auto &r : rows)
        EXPECT_EQ(dump(r.got), r.want) << r.name;
}

// The rows fix the result of < for each pairing of kinds, including text against number in both
// directions.
TEST(Var, Order) {
    var l1 = var_list(), l2 = var_list(), d = var_dict();
    const struct {
        const char *name;
        var a, b;
        bool less;
    } rows[] = {
        {"'10' < 9", var("10"), var(9), true},
        {"9 < '10'", var(9), var("10"), true},
        {"1 < none", var(1), var(), false},
        {"-1 < none", var(-1), var(), true},
        {"none < 1", var(), var(1), false},
        {"bool < 1", var(false), var(1), false},
        {"number < bool", var(100), var(false), true},
        {"list < bool", l1, var(true), true},
        {"list < dict", l1, d, true},
        {"'a' < 'b'", var("a"), var("b"), true},
        {"'ab' < 'a'", var("ab"), var("a"), false},
        {"'a' < '\\xe9'", var("a"), var("\xe9"), true},
        {"list itself", l1, l1, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.a < r.b, r.less) << r.name;
    // Two empty lists have no content to order by, so exactly one of them must come first.
    EXPECT_NE(l1 < l2, l2 < l1) << "lists order by address";
}

TEST(Var, Iteration) {
    var k, x;
    std::string seen;
    var it_num(var(5).__iter__());
    // A number has nothing to walk.
    EXPECT_FALSE(it_num.__next__(x));

    var text("\xC3\xA9");
    var it1(text.__iter__());
    // A text walks byte by byte, each byte given as a signed char value: 0xC3 is 195 - 256 = -61
    // and 0xA9 is 169 - 256 = -87. __pair__ adds the byte index.
    while (it1.__next__(x))
        seen += x.__str__() + " ";
    var it2(text.__iter__());
    while (it2.__pair__(k, x))
        seen += "(" + k.__str__() + "," + x.__str__() + ") ";
    EXPECT_EQ(seen, "-61 -87 (0,-61) (1,-87) ");

    seen = "";
    var l = L({7, 8});
    var it3(l.__iter__());
    while (it3.__pair__(k, x))
        seen += "(" + k.__str__() + "," + x.__str__() + ") ";
    EXPECT_EQ(seen, "(0,7) (1,8) ");

    seen = "";
    var d = var_dict();
    // Keys come back in byte order: the empty key first, digits before capitals before lower case,
    // and the byte 0xE9 last since it compares unsigned.
    for (const char *key : {"b", "a", "B", "10", "9", "\xe9", ""})
        d[key] = 1;
    var it4(d.__iter__());
    while (it4.__next__(x))
        seen += "'" + x.__str__() + "' ";
    EXPECT_EQ(seen, "'' '10' '9' 'B' 'a' 'b' '\xe9' ");

    // A list that grows during the walk is read only up to its length at the start.
    seen = "";
    // Appending during the walk doubles the list, but only 7 and 8 are visited.
    var it5(l.__iter__());
    while (it5.__next__(x)) {
        list_append(l, x);
        seen += x.__str__() + " ";
    }
    EXPECT_EQ(seen, "7 8 ");

    // Walks over temporaries, and a dict walk that removes each entry it reaches.
    seen = "";
    // The walked values are temporaries that the iterators must keep alive. Text bytes come out as
    // numbers, so "ab" yields 97 and 98, and the whole run reads 12, 9798, x1y2, then abc from the
    // shrinking dict.
    var it6(L({1, 2}).__iter__()), it7(var("ab").__iter__()), it8(var_dict("x", 1, "y", 2).__iter__());
    while (it6.__next__(x))
        seen += x.__str__();
    while (it7.__next__(x))
        seen += x.__str__();
    while (it8.__pair__(k, x))
        seen += k.__str__() + x.__str__();
    var shrinking = var_dict("a", 1, "b", 2, "c", 3);
    var it9(shrinking.__iter__());
    while (it9.__next__(x)) {
        // Deleting the key just reached must not skip or repeat any of the others.
        shrinking.__del__(x);
        seen += x.__str__();
    }
    EXPECT_EQ(seen, "129798x1y2abc");
    EXPECT_EQ(shrinking.__len__(), 0);
}

TEST(Var, Containers) {
    var d = var_dict();
    EXPECT_FALSE(d.__has__("missing"));
    EXPECT_EQ(d.__len__(), 0);
    // Reading a missing key through [] inserts it as none, so the length becomes 1.
    EXPECT_EQ(d["missing"].__type__(), VAR_NONE);
    EXPECT_EQ(d.__len__(), 1);
    // Keys are stored as text: 1 as "1", true as "True", none as "" and 0.5 as "0.5".
    d.__set__(1, "one");
    EXPECT_EQ(dump(d["1"]), "'one'");
    d[true] = 2;
    d[var()] = 3;
    d[0.5] = 4;
    EXPECT_TRUE(d.__has__("True") && d.__has__("") && d.__has__("0.5"));

    var l = L({10, 20, 30});
    // Indexes are truncated toward zero, and negatives count from the end. 2.9 is 2, and -3.5 is
    // -3, the first of three. Text "2" reads as 2 and none as 0.
    const struct {
        var key;
        const char *want;
    } gets[] = {{-1, "30"}, {2.9, "30"}, {-3.5, "10"}, {"2", "30"}, {var(), "10"}, {0, "10"}};
    for (const auto &g : gets)
        EXPECT_EQ(dump(l[g.key]), g.want) << "index " << dump(g.key);

    // Positions past the end append, -1 inserts before the last element, and INT_MIN clamps to the
    // front. Inserting into an empty list at any position gives one element.
    const struct {
        int start_len;
        int at;
        const char *want;
    } inserts[] = {{3, 99, "[10, 20, 'x', 30]"},
                   {3, -1, "[10, 20, 'x', 30]"},
                   {3, 0, "['x', 10, 20, 30]"},
                   {0, 5, "['x']"},
                   {0, -1, "['x']"},
                   {2, -1, "[10, 'x', 20]"},
                   {3, INT_MIN, "['x', 10, 20, 30]"}};
    for (const auto &r : inserts) {
        // Slicing from 0 gives a fresh list holding the first start_len elements.
        var t = L({10, 20, 30}).__slice__(0, r.start_len);
        list_insert(t, r.at, "x");
        EXPECT_EQ(dump(t), r.want) << "insert at " << r.at << " into " << r.start_len;
    }

    var inner = var_dict();
    var mixed = L({1, "a", inner});
    // Membership uses ==. The text "1" is not the number 1, while 1.0 is, and a dict is found only
    // as the same object, never as a copy.
    EXPECT_FALSE(mixed.__has__("1"));
    EXPECT_TRUE(mixed.__has__(1.0));
    EXPECT_FALSE(mixed.__has__(inner.__copy__()));
    EXPECT_TRUE(mixed.__has__(inner));
    EXPECT_EQ(list_find(mixed, "a"), 1);
    EXPECT_EQ(list_find(mixed, "b"), -1);

    // __copy__ makes a new list whose elements share the old objects.
    var copy = mixed.__copy__();
    list_append(copy, 2);
    EXPECT_EQ(mixed.__len__(), 3);
    EXPECT_EQ(copy[2].value, inner.value);

    var self = L({1, 2});
    // Extending a list by itself appends its length at the start: 2 elements become 4, then 8.
    list_extend(self, self);
    list_extend(self, self);
    EXPECT_EQ(dump(self), "[1, 2, 1, 2, 1, 2, 1, 2]");
    EXPECT_EQ(dump(self + L({3})), "[1, 2, 1, 2, 1, 2, 1, 2, 3]");
    list_reverse(self);
    EXPECT_EQ(dump(self), "[2, 1, 2, 1, 2, 1, 2, 1]");
    self.__del__(0);
    EXPECT_EQ(dump(self), "[1, 2, 1, 2, 1, 2, 1]");

    var l1 = L({1}), l2 = L({1});
    std::string s1 = l1.__str__();
    // Containers print as "<list instance at ...>", with a text unique to each object.
    EXPECT_EQ(s1.rfind("<list instance at ", 0), 0u) << s1;
    EXPECT_EQ(s1.back(), '>');
    EXPECT_NE(s1, l2.__str__());
    EXPECT_EQ(d.__str__().rfind("<dict instance at ", 0), 0u);

    // Replacing an element by a value that only that element keeps alive.
    var nest = L({L({5})});
    // The right-hand value lives only inside nest[0], which the assignment replaces, so it must be
    // held before the old element is released.
    nest[0] = nest[0][0];
    EXPECT_EQ(dump(nest), "[5]");
    var dn = var_dict("k", var_dict("k", 6));
    dn["k"] = dn["k"]["k"];
    EXPECT_EQ(dump(dn["k"]), "6");
}

// Releasing a deeply nested value must not recurse once per level.
TEST(Var, DeepNestingIsReleasedWithoutRecursion) {
    // The small depths check that the chain is built and walked. 1,000,000 is the depth whose
    // release must not run out of stack.
    const int depths[] = {1, 2, 1000000};
    for (int kind : {VAR_LIST, VAR_DICT}) {
        for (int depth : depths) {
            var root = kind == VAR_LIST ? var_list() : var_dict();
            var cur = root;
            for (int i = 0; i < depth; i++) {
                var next = kind == VAR_LIST ? var_list() : var_dict();
                if (kind == VAR_LIST)
                    list_append(cur, next);
                else
                    cur["k"] = next;
                cur = next;
            }
            // Dropping cur leaves root, and later probe, as the only handles to the chain.
            cur = var();
            var probe = root;
            // Walks at most three levels to check that the chain was linked.
            for (int i = 0; i < 3 && i < depth; i++)
                probe = kind == VAR_LIST ? probe[0] : probe["k"];
            EXPECT_EQ(probe.__type__(), kind) << "depth " << depth;
            // probe is released first so that releasing root frees the whole chain.
            probe = var();
            root = var(); // crashes with a stack overflow when freed recursively
        }
    }
}

TEST(Var, SortIsTotalOverMixedKinds) {
    var l1 = var_list(), l2 = var_list(), d1 = var_dict();
    var items = var_list();
    // Enough elements that std::sort takes its unguarded insertion path.
    for (int i = 0; i < 40; i++) {
        // (i*7919)%23-11 spans -11 to 11, and the texts are "0" to "12". Every fifth i, eight
        // times in all, also adds NaN, a bool, none, a list and the dict, hence the eight expected
        // NaNs.
        list_append(items, var((i * 7919) % 23 - 11));
        list_append(items, var(std::to_string(i % 13)));
        if (i % 5 == 0) {
            list_append(items, var(NaN));
            list_append(items, var(i % 2 == 0));
            list_append(items, var());
            list_append(items, i % 2 ? l1 : l2);
            list_append(items, d1);
        }
    }
    int n = items.__len__();
    list_sort(items);
    ASSERT_EQ(items.__len__(), n);
    // Tags must not decrease along the sorted list; -2 sits below every tag.
    int last_tag = -2, nans = 0;
    var prev;
    for (int i = 0; i < n; i++) {
        var x = items[i];
        int t = x.__type__();
        EXPECT_LE(last_tag, t) << "kinds out of order at " << i;
        // Within the numbers each must be no lower than the one before, and no finite number may
        // follow a NaN.
        if (t == last_tag && t == VAR_NUMBER && !std::isnan((double)x)) {
            EXPECT_EQ(nans, 0) << "NaN must come after every number";
            EXPECT_FALSE(x < prev) << "numbers out of order at " << i;
        }
        if (t == VAR_NUMBER && std::isnan((double)x))
            nans++;
        if (t == last_tag && t == VAR_STRING) {
            EXPECT_FALSE(x < prev) << "texts out of order at " << i;
        }
        last_tag = t;
        prev = x;
    }
    EXPECT_EQ(nans, 8);

    // Numbers sort before texts, and texts sort by byte, so "10" precedes "9" and "B" precedes
    // "a".
    const struct {
        var in;
        const char *want;
    } rows[] = {
        {L({3, -1, 2.5, 0}), "[-1, 0, 2.5, 3]"},
        {L({"b", "\xe9", "B", "a", "ab"}), "['B', 'a', 'ab', 'b', '\xe9']"},
        {L({"10", 9, "9", 10}), "[9, 10, '10', '9']"},
        {L({}), "[]"},
    };
    for (const auto &r : rows) {
        list_sort(r.in);
        EXPECT_EQ(dump(r.in), r.want);
    }
}

TEST(Var, TextHelpers) {
    // str_find returns the first byte index or -1, and an empty pattern is found at 0.
    EXPECT_EQ(str_find("abcdcd", "cd"), 2);
    EXPECT_EQ(str_find("abc", "x"), -1);
    EXPECT_EQ(str_find("abc", ""), 0);
    // Join converts each item to its text, true as "True".
    EXPECT_EQ(dump(str_join(", ", L({1, "a", 2.5, true}))), "'1, a, 2.5, True'");
    EXPECT_EQ(dump(str_join(", ", L({}))), "''");

    // A split gives one more piece than there are matches, keeping empty pieces. An empty pattern
    // leaves the text whole.
    const struct {
        std::string in, pat, want;
    } splits[] = {
        {"a=b=c", "=", "['a', 'b', 'c']"}, {"abc", "abc", "['', '']"},  {"", ",", "['']"},
        {"a,", ",", "['a', '']"},          {",,", ",", "['', '', '']"}, {"abc", ",", "['abc']"},
        {"a::b", "::", "['a', 'b']"},      {"abc", "", "['abc']"},
    };
    for (const auto &r : splits)
        EXPECT_EQ(dump(str_split(r.in, r.pat)), r.want) << "split '" << r.in << "' at '" << r.pat << "'";

    // Matches are replaced left to right without overlap, inserted text is not searched again, and
    // an empty key changes nothing.
    const struct {
        std::string in, k, v, want;
    } replaces[] = {
        {"aaa", "aa", "b", "ba"},   {"aa", "a", "aa", "aaaa"}, {"abc", "", "x", "abc"},
        {"abcabc", "bc", "", "aa"}, {"xyz", "q", "r", "xyz"},
    };
    for (const auto &r : replaces)
        EXPECT_EQ(str_replace(r.in, r.k, r.v), r.want) << "replace '" << r.k << "' in '" << r.in << "'";

    // Strip removes spaces, tabs, CR and LF at both ends, but keeps \v, \f and the byte 0xA0.
    const struct {
        std::string in, want;
    } strips[] = {
        {" \t x y \r\n", "x y"}, {"    ", ""}, {"", ""}, {"\vx ", "\vx"}, {"\xa0z\f", "\xa0z\f"},
    };
    for (const auto &r : strips)
        EXPECT_EQ(str_strip(r.in), r.want) << "strip '" << r.in << "'";

    // Case changes touch only ASCII letters, and the loop below checks every byte from 1 to 255.
    EXPECT_EQ(str_upper("abc-\xc3\xa9"), "ABC-\xc3\xa9");
    EXPECT_EQ(str_lower("ABC-\xc3\x89 Z"), "abc-\xc3\x89 z");
    std::string all;
    for (int c = 1; c < 256; c++)
        all += (char)c;
    std::string up = str_upper(all), low = str_lower(all);
    for (int c = 1; c < 256; c++) {
        // Only a-z and A-Z move by 32; every other byte stays as it is.
        int want_up = (c >= 'a' && c <= 'z') ? c - 32 : c, want_low = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        EXPECT_EQ((unsigned char)up[c - 1], want_up) << "byte " << c;
        EXPECT_EQ((unsigned char)low[c - 1], want_low) << "byte " << c;
    }
}

} // namespace
