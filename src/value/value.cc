#include "kestrel/value.h"

namespace kestrel {

std::string_view Value::TypeLabel() const {
  return type_ ? std::string_view(type_->label) : std::string_view("<nil>");
}

double Value::Real() const {
  if (kind() == ValueKind::Complex64) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits_));
  }
  return static_cast<const double*>(pointer())[0];
}

double Value::Imag() const {
  if (kind() == ValueKind::Complex64) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits_ >> 32));
  }
  return static_cast<const double*>(pointer())[1];
}

bool ScalarEqual(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.IsNull()) return true;
  switch (a.kind()) {
    case ValueKind::Float64:
      return a.AsFloat64() == b.AsFloat64();
    case ValueKind::Float32:
      return a.AsFloat32() == b.AsFloat32();
    case ValueKind::Complex64:
    case ValueKind::Complex128:
      return a.Real() == b.Real() && a.Imag() == b.Imag();
    case ValueKind::String:
      return a.AsString() == b.AsString();
    case ValueKind::Bool:
      return a.AsBool() == b.AsBool();
    default:
      return a.bits() == b.bits();
  }
}

}  // namespace kestrel
