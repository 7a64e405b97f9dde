"""Structural comparison of JSON documents, with JSON Patch (RFC 6902) and
merge patch (RFC 7396) documents made from the comparison and applied."""

import os
from typing import Any, Dict, Iterable, List, NamedTuple, Tuple, Union

__version__: str

#: A JSON value as Python holds it: dict, list (or tuple), str, int, float,
#: bool or None.
JSON = Any
#: One or more glob patterns of paths.
Patterns = Union[str, Iterable[str]]

class Error(Exception):
    """The base of every error kestrel raises."""

class ParseError(Error):
    """JSON text that does not parse; the message is the reader's."""

class PatchError(Error):
    """A patch that does not apply to the document, or no patch document."""

    index: int
    """The failing operation, counted from 0 (0 for the patch as a whole)."""
    path: Union[str, None]
    """The failing operation's "path", or None when it has none."""
    invalid: bool
    """True when the patch is not a patch document at all."""

class Change(NamedTuple):
    """One difference, in the report's order."""

    path: Tuple[Union[str, int], ...]
    """From the root: object keys (str) and array indices (int, the left
    array's index)."""
    kind: str
    """"added", "removed", "changed", "type changed" or "moved" (an element
    of an array matched by key that changed its place)."""
    left: JSON
    """The left value; None when the change is an addition."""
    right: JSON
    """The right value; None when the change is a removal."""

class Result:
    """The comparison of two documents. False when they are identical."""

    @property
    def identical(self) -> bool:
        """True when the two documents are identical."""
    def __bool__(self) -> bool: ...
    def report(self) -> List[str]:
        """The lines that `kestrel -r` prints: one entry per difference, a
        changed value taking a "-" line and a "+" line."""
    def render(self, *, indent: str = "\t", json: bool = False, types: bool = False) -> str:
        """The annotated rendering of both documents, as `kestrel` prints it,
        every line led by "-", "+" or a space. json: JSON layout and values;
        types: typed values; not both (ValueError)."""
    def changes(self) -> List[Change]:
        """The differences as data, in the report's order."""
    def patch(self, *, check: bool = False) -> List[dict]:
        """The JSON Patch that turns the left document into the right one, as
        `kestrel-patch diff` makes it (arrays aligned by a shortest edit
        script, removed elements paired with added ones). check: a "test" of
        the old value before every remove and replace."""
    def merge_patch(self) -> JSON:
        """The merge patch that turns the left document into the right one.
        Raises Error when none can (a member whose new value is null)."""

def diff(
    left: JSON,
    right: JSON,
    *,
    ignore: Patterns = (),
    ignore_excess: bool = False,
    ignore_values: bool = False,
    myers: bool = False,
    key: Union[Dict[str, str], None] = None,
    unordered: Patterns = (),
) -> Result:
    """Compares two Python values. Numbers compare by exact value (1 equals
    1.0, 2**64 + 1 differs from 2**64) and a bool is never a number. Another
    type raises TypeError, a float nan or inf ValueError, naming its path.
    Only where the two differ are they converted: an object found on both
    sides at one place is not looked into. The result keeps both and reads
    them again when it needs all of them (render()): change them once done
    with it.

    ignore: glob patterns of paths to leave out (".a.b", ".items[].id"), as
    the tool's -i; ignore_excess: leave out what only the right side has;
    ignore_values: leave out changed scalar values; myers: align arrays by a
    shortest edit script instead of by position; key: {pattern: field},
    arrays at matching paths pair their elements by that member's value
    and report moves; unordered: patterns of arrays compared as multisets.
    An array that cannot be matched so is compared the ordinary way, with a
    UserWarning."""

def diff_json(
    left: Union[str, bytes],
    right: Union[str, bytes],
    *,
    ignore: Patterns = (),
    ignore_excess: bool = False,
    ignore_values: bool = False,
    myers: bool = False,
    key: Union[Dict[str, str], None] = None,
    unordered: Patterns = (),
) -> Result:
    """Compares two JSON texts as diff() compares values, read by kestrel's
    own reader. Raises ParseError for text that is not JSON."""

def diff_files(
    left: Union[str, os.PathLike],
    right: Union[str, os.PathLike],
    *,
    ignore: Patterns = (),
    ignore_excess: bool = False,
    ignore_values: bool = False,
    myers: bool = False,
    key: Union[Dict[str, str], None] = None,
    unordered: Patterns = (),
) -> Result:
    """Compares two JSON files, both read at once by kestrel's own reader.
    Raises ParseError for a file that is not JSON, Error for one that
    cannot be read."""

def apply(document: JSON, patch: List[dict]) -> JSON:
    """Applies a JSON Patch and returns the new document; the one given is
    not changed. Raises PatchError naming the failing operation."""

def apply_merge(document: JSON, patch: JSON) -> JSON:
    """Applies a merge patch and returns the new document; the one given is
    not changed."""
