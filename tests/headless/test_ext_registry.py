"""Extension registry through the real binary: start-up order, and broken JSON arguments answered with null."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k


def test_calls():
    code, lines = k.run(["-mod", k.mod_path("ext_registry.lua")])
    k.check(code == 0, "exit code", "0, saw %d" % code, lines)
    k.check("ext_social_init" in lines and "ext_web_init" in lines
            and lines.index("ext_social_init") < lines.index("ext_web_init"),
            "init order", "'ext_social_init' before 'ext_web_init'", lines)
    for name in ("stray", "extra", "phantom", "empty", "string", "deep"):
        k.check("$ %s=null" % name in lines, name, "'$ %s=null'" % name, lines)
    # The wrapped argument "[" + "]" + "]" fails at its third byte; "[[1]]]" at its sixth.
    k.check(any(l.endswith("JSON_parser_char: syntax error, byte 2") for l in lines), "stray closer logged",
            "a syntax error at byte 2", lines)
    k.check(any(l.endswith("JSON_parser_char: syntax error, byte 5") for l in lines), "extra closer logged",
            "a syntax error at byte 5", lines)
    k.check(any(l.endswith("JSON_parser_char: syntax error, byte 16") for l in lines), "nesting limit logged",
            "a syntax error at byte 16 (the seventeenth opening)", lines)
    k.check(not any("Error:" in l for l in lines), "empty argument", "no error line for a missing element", lines)
    k.check("$ alive" in lines, "mod still runs", "'$ alive'", lines)


# verb, its answer headless without an argument
BARE = [
    ("timer:get_ticks", r"\d+"),
    ("store:products", "null"),
    ("clipboard:get", '""'),
    ("social:uuid", '""'),
    ("keyboard:hide", "null"),
    ("screenshot", '""'),
]


def test_bare_verbs():
    """A verb called without its argument gets none, which is no error: no error line comes between the call and
    its answer (a verb's own lines may: the social session starting, a screenshot's cause of failure)."""
    code, lines = k.run(["-mod", k.mod_path("bare_verbs.lua"), "-verbs", ",".join(v for v, _ in BARE)])
    k.check(code == 0, "bare verbs: exit code", "0, saw %d" % code, lines)
    for verb, answer in BARE:
        start = "$ call " + verb
        if start not in lines:
            k.check(False, verb, repr(start), lines)
            continue
        i = lines.index(start)
        end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("$ ")), len(lines))
        k.check(end < len(lines) and re.fullmatch(re.escape("$ %s=" % verb) + answer, lines[end]), verb + ": answer",
                answer, lines[i:end + 1])
        k.check(not [l for l in lines[i + 1:end] if "Error" in l or "kiv_var" in l], verb + ": no error line",
                "none between the call and its answer", lines[i:end + 1])


if __name__ == "__main__":
    test_calls()
    test_bare_verbs()
    k.finish()
