/*
 * Gives JSON numbers one canonical spelling by working on their decimal digits, never through
 * floating point, and builds such numbers and ordered objects in an arena. MakeNumber checks the
 * text first, because AppendCanonicalNumber reads it without checks of its own; that one reduces
 * it to digits and an exponent and leaves the layout to WriteCanonical, unless the exponent is too
 * long for 64-bit arithmetic. MakeOrderedObject stores members in key order together with a
 * pointer to their document order, which DocumentOrder reads back; null there means that the two
 * orders agree.
 */
#include "json/exact.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrel/arena.h"
#include "kestrel/json.h"
#include "kestrel/type.h"

namespace kestrel::json {
namespace internal {
namespace {

// Adds `v` to the decimal magnitude `digits` (no leading zeros).
void AddSmall(std::string& digits, uint64_t v) {
  // Works from the last digit to the front, as on paper: "95" plus 7 writes 2, then 0, and the
  // carry left over is inserted in front, giving "102".
  size_t i = digits.size();
  uint64_t carry = 0;
  while (v != 0 || carry != 0) {
    uint64_t s = v % 10 + carry;
    v /= 10;
    if (i == 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + s % 10));
      carry = s / 10;
      // `i` stays 0, so further digits of `v` also go in at the front, each more significant than
      // the last.
      continue;
    }
    --i;
    s += static_cast<uint64_t>(digits[i] - '0');
    digits[i] = static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
}

// Subtracts `v` from the decimal magnitude `digits`. REQUIRES: the
// magnitude is at least `v`. Leading zeros are stripped after.
void SubtractSmall(std::string& digits, uint64_t v) {
  size_t i = digits.size();
  uint64_t borrow = 0;
  while ((v != 0 || borrow != 0) && i > 0) {
    --i;
    int64_t d = static_cast<int64_t>(v % 10) + static_cast<int64_t>(borrow);
    v /= 10;
    int64_t s = static_cast<int64_t>(digits[i] - '0') - d;
    borrow = s < 0 ? 1 : 0;
    if (s < 0) s += 10;
    digits[i] = static_cast<char>('0' + s);
  }
  // "1000" minus 7 leaves "0993" here, cut to "993". If only zeros remain, one of them is kept.
  size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead == std::string::npos ? digits.size() - 1 : lead);
}

}  // namespace

// Follows the JSON grammar from left to right. `digit` is false past the end, so an empty text or
// a lone minus fails without reading out of range.
bool IsJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone: for "01" the scan stops at the 1 and the final length test
  // rejects it.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// REQUIRES: IsJsonNumber(t). Appends to `out`, keeping what it holds. For 12.500e1 the digits are
// 125, `adjust` is 2 - 3 = -1 and the exponent 1 - 1 = 0, which gives 125.
void AppendCanonicalNumber(std::string_view t, std::string& out) {
  size_t i = 0, n = t.size();
  bool negative = t[0] == '-';
  if (negative) ++i;
  size_t int_start = i;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  size_t int_end = i, frac_start = i, frac_end = i;
  if (i < n && t[i] == '.') {
    frac_start = ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    frac_end = i;
  }
  bool exp_negative = false;
  std::string_view exp_digits;
  if (i < n) {  // 'e' or 'E'
    ++i;
    if (t[i] == '+' || t[i] == '-') exp_negative = t[i++] == '-';
    exp_digits = t.substr(i);
    // Leading zeros go first so that the length tells the magnitude; an exponent of zeros only
    // becomes empty and counts as 0.
    size_t lead = exp_digits.find_first_not_of('0');
    exp_digits.remove_prefix(lead == std::string_view::npos ? exp_digits.size() : lead);
  }
  // The significant digits, over the integer and fraction parts.
  std::string_view int_part = t.substr(int_start, int_end - int_start);
  std::string_view frac_part = t.substr(frac_start, frac_end - frac_start);
  size_t first = int_part.find_first_not_of('0');
  std::string_view lead_part;  // digits of the integer part from the first non-zero one
  std::string_view frac_digits = frac_part;
  if (first != std::string_view::npos) {
    lead_part = int_part.substr(first);
  } else {
    size_t f = frac_part.find_first_not_of('0');
    // Every digit is zero: the result is a plain 0, whatever the sign or the exponent.
    if (f == std::string_view::npos) {
      out += '0';
      return;
    }
    // The zeros skipped here still count in frac_part.size(), which keeps the place value: 0.05
    // has the digit 5 and an `adjust` of -2.
    frac_digits = frac_part.substr(f);
  }
  // D = lead_part + frac_digits with trailing zeros dropped; the value is
  // D × 10^(exp - frac_part.size() + dropped).
  size_t total = lead_part.size() + frac_digits.size();
  auto digit_at = [&](size_t k) {
    return k < lead_part.size() ? lead_part[k] : frac_digits[k - lead_part.size()];
  };
  size_t kept = total;
  while (kept > 1 && digit_at(kept - 1) == '0') --kept;
  int64_t adjust = static_cast<int64_t>(total - kept) - static_cast<int64_t>(frac_part.size());
  std::string digits;
  digits.reserve(kept);
  for (size_t k = 0; k < kept; ++k) digits += digit_at(k);
  // Eighteen digits stay below 10^18, so the sum with `adjust` fits in an int64_t.
  if (exp_digits.size() <= 18) {
    int64_t e = 0;
    for (char c : exp_digits) e = e * 10 + (c - '0');
    if (exp_negative) e = -e;
    e += adjust;
    size_t at = out.size();
    // The slack has to cover all that WriteCanonical adds to the digits: sign, point, padding
    // zeros or exponent. The surplus is cut off below.
    out.resize(at + kept + kCanonicalSlack);
    char* end = WriteCanonical(out.data() + at, negative, digits.data(), kept, e);
    out.resize(static_cast<size_t>(end - out.data()));
    return;
  }
  // An exponent beyond 18 digits: exact decimal arithmetic, and always the
  // scientific form. Its magnitude exceeds any adjustment, so the sign
  // stays the exponent's. The leading digit's exponent is e + kept - 1.
  std::string e(exp_digits);
  int64_t shift = adjust + static_cast<int64_t>(kept) - 1;
  // A shift against the exponent's sign makes its magnitude smaller. For 12e-1000000000000000000
  // the shift is 1, giving 1.2e-999999999999999999, the same text that the short path writes for
  // that value.
  bool toward_zero = (shift < 0) != exp_negative;
  uint64_t magnitude = shift < 0 ? 0 - static_cast<uint64_t>(shift) : static_cast<uint64_t>(shift);
  if (toward_zero) {
    SubtractSmall(e, magnitude);
  } else {
    AddSmall(e, magnitude);
  }
  if (negative) out += '-';
  out += digits[0];
  if (kept > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  if (exp_negative) out += '-';
  out += e;
}

// Writes the number d[0, k) × 10^e and returns the end of the output, with no terminator. `d` must
// have no leading zero.
char* WriteCanonical(char* out, bool negative, const char* d, size_t k, int64_t e) {
  char* s = out;
  if (negative) *s++ = '-';
  // The value is 0.D × 10^point; its leading digit's exponent is point - 1.
  int64_t point = static_cast<int64_t>(k) + e;
  // Leading exponents from -7 to 20 are written without an exponent: 1e20 in full, 1e21 as it is,
  // 1e-7 as 0.0000001.
  if (point - 1 >= -7 && point - 1 < 21) {
    if (point <= 0) {
      *s++ = '0';
      *s++ = '.';
      std::memset(s, '0', static_cast<size_t>(-point));
      s += -point;
      std::memcpy(s, d, k);
      s += k;
    } else if (point >= static_cast<int64_t>(k)) {
      std::memcpy(s, d, k);
      s += k;
      std::memset(s, '0', static_cast<size_t>(point - static_cast<int64_t>(k)));
      s += point - static_cast<int64_t>(k);
    } else {
      std::memcpy(s, d, static_cast<size_t>(point));
      s += point;
      *s++ = '.';
      std::memcpy(s, d + point, k - static_cast<size_t>(point));
      s += k - static_cast<size_t>(point);
    }
    return s;
  }
  *s++ = d[0];
  if (k > 1) {
    *s++ = '.';
    std::memcpy(s, d + 1, k - 1);
    s += k - 1;
  }
  *s++ = 'e';
  int64_t x = point - 1;
  if (x < 0) *s++ = '-';
  // Negating as unsigned is defined even for the smallest int64_t.
  uint64_t u = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  // Twenty digits hold any uint64_t.
  char buf[20];
  char* b = buf + sizeof buf;
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t n = static_cast<size_t>(buf + sizeof buf - b);
  std::memcpy(s, b, n);
  return s + n;
}

}  // namespace internal

// The canonical text comes first, then one byte: 0 when the original text is the same, otherwise
// the original follows as a second string.
std::string_view NumberText(const Value& v) {
  const char* rep = static_cast<const char*>(v.pointer());
  std::string_view canonical = StrRep::View(rep);
  const char* after = rep + StrRep::SizeFor(canonical.size());
  return *after == 0 ? canonical : StrRep::View(after + 1);
}

// On invalid text, returns false before allocating anything and leaves *out alone.
bool MakeNumber(Arena& arena, std::string_view text, Value* out) {
  if (!internal::IsJsonNumber(text)) return false;
  std::string canonical;
  internal::AppendCanonicalNumber(text, canonical);
  char* rep = static_cast<char*>(arena.Allocate(internal::ExactNumberSize(text, canonical), 1));
  *out = internal::WriteExactNumber(rep, text, canonical);
  return true;
}

// Returns null both for other types and for members already in key order. Otherwise entry i is the
// key position of the i-th member of the document.
const uint32_t* DocumentOrder(const Value& object) {
  if (object.type() != typedesc::JsonOrderedObject()) return nullptr;
  const uint32_t* order;
  // The pointer lies just past the last value, where MakeOrderedObject puts it.
  std::memcpy(&order, object.StringValues() + object.ObjectSize(), sizeof order);
  return order;
}

// Builds one block of the key table's address, the values and the order pointer. Keys c, a, b are
// stored as a, b, c with the order {2, 0, 1}.
Value MakeOrderedObject(Arena& arena, const std::string_view* keys, const Value* values, size_t n) {
  std::vector<uint32_t> by_key(n);
  for (size_t i = 0; i < n; ++i) by_key[i] = static_cast<uint32_t>(i);
  // Members given in key order already (a common case) need no sort.
  bool given_sorted = true;
  for (size_t i = 1; i < n && given_sorted; ++i) given_sorted = keys[i - 1] < keys[i];
  if (!given_sorted) {
    std::sort(by_key.begin(), by_key.end(),
              [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  }
  const char** sorted = KeysRep::Init(arena.Allocate(KeysRep::SizeFor(n), 8), n);
  size_t values_size = n * sizeof(Value);
  char* rep = static_cast<char*>(
      arena.Allocate(sizeof(const char*) + values_size + sizeof(const uint32_t*), 8));
  auto* out = reinterpret_cast<Value*>(rep + sizeof(const char*));
  uint32_t* order =
      n > 1 ? static_cast<uint32_t*>(arena.Allocate(n * sizeof(uint32_t), 4)) : nullptr;
  bool in_key_order = true;
  for (size_t k = 0; k < n; ++k) {
    uint32_t i = by_key[k];
    const std::string_view key = keys[i];
    // The key bytes are copied into the arena, so the object does not depend on the caller's
    // views.
    char* krep = static_cast<char*>(arena.Allocate(StrRep::SizeFor(key.size()), 1));
    std::memcpy(StrRep::WriteHeader(krep, key.size()), key.data(), key.size());
    sorted[k] = krep;
    out[k] = values[i];
    if (order != nullptr) order[i] = static_cast<uint32_t>(k);
    in_key_order = in_key_order && i == k;
  }
  const char* const* keys_at = sorted;
  std::memcpy(rep, &keys_at, sizeof keys_at);
  const uint32_t* doc_order = in_key_order ? nullptr : order;
  std::memcpy(rep + sizeof(const char*) + values_size, &doc_order, sizeof doc_order);
  return Value::FromPointer(typedesc::JsonOrderedObject(), rep);
}

}  // namespace kestrel::json
