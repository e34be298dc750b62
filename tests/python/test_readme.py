"""The README's quick start, run as written, gives what its comments say."""
import ast
import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"
# The quick start reads the installed dictionaries; a build tree's test reads cppjieba's own.
INSTALLED_DICT_DIR = 'os.path.join(sys.prefix, "share", "pyvexle", "dict")'


def quick_start():
    section = README.read_text(encoding="utf-8").split("\n## Quick start\n", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def literal(comment):
    try:
        return ast.literal_eval(comment)
    except (ValueError, SyntaxError):
        return None


def test_quick_start_runs_and_gives_what_its_comments_say(dict_dir):
    code = quick_start()
    assert INSTALLED_DICT_DIR in code
    namespace = {}
    exec(code.replace(INSTALLED_DICT_DIR, repr(str(dict_dir))), namespace)

    # A line `expression  # value` promises that value exactly: the segmentations.
    promised = [(expression, literal(comment.strip())) for expression, _, comment in
                (line.partition("  # ") for line in code.splitlines())]
    promised = [(expression, value) for expression, value in promised if value is not None]
    assert [expression.split("(")[0] for expression, _ in promised] == ["jieba.cut",
                                                                          "jieba.cut_for_search"]
    for expression, value in promised:
        assert eval(expression, namespace) == value, expression

    about = re.search(r"# about (\[[^\]]*\])", code).group(1)
    assert [round(score, 2) for score in namespace["scores"]] == ast.literal_eval(about)
