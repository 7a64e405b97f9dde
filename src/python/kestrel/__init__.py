"""Structural comparison of JSON documents, with JSON Patch (RFC 6902) and
merge patch (RFC 7396) documents made from the comparison and applied.

    >>> import kestrel
    >>> result = kestrel.diff({"a": 1, "b": [1, 2]}, {"a": 1, "b": [1, 3]})
    >>> result.report()
    ['- .b[1]: 2', '+ .b[1]: 3']
    >>> result.patch()
    [{'op': 'replace', 'path': '/b/1', 'value': 3}]
"""

from ._kestrel import (
    Change,
    Error,
    ParseError,
    PatchError,
    Result,
    __version__,
    apply,
    apply_merge,
    diff,
    diff_files,
    diff_json,
)

__all__ = [
    "Change",
    "Error",
    "ParseError",
    "PatchError",
    "Result",
    "apply",
    "apply_merge",
    "diff",
    "diff_files",
    "diff_json",
]
