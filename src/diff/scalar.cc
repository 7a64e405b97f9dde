/*
 * Classifies pairs of leaf values and writes the lines that show them, both for the rendering and
 * for the plain listing. The node classes choose which lines a pair or a one-sided value gets, and
 * the shared helpers append them. Rendering goes into the buffer of the RenderContext, with its
 * prefix and layout, while listing pushes one finished string per line. Nodes keep their values
 * and no result, so a scalar compares its pair again whenever it is asked.
 */
#include "diff/scalar.h"

#include "format/format.h"

namespace kestrel::diff {

Type ScalarDiff(const Value& lhs, const Value& rhs) {
  if (lhs.kind() != rhs.kind()) return TypesDiffer;
  // An exact number is held as text, but a number and a string are values
  // of two types, as they are decoded without exact values.
  const TypeDescriptor* number = typedesc::JsonNumber();
  // Equal kinds do not settle it: for an exact number 5 beside the string "5", just one side has
  // the number type, so the pair is TypesDiffer before the texts are compared.
  if ((lhs.type() == number) != (rhs.type() == number)) return TypesDiffer;
  return ScalarEqual(lhs, rhs) ? Identical : ContentDiffer;
}

std::unique_ptr<Differ> NewLeafPair(const Value& lhs, const Value& rhs) {
  // Only a null beside a value of another type becomes `types`. A string beside a bool becomes a
  // `scalar`, whose Diff still gives TypesDiffer because the kinds differ.
  if (LeafPairIsTypes(lhs, rhs)) return std::make_unique<types>(lhs, rhs);
  return std::make_unique<scalar>(lhs, rhs);
}

void AppendLeafLine(RenderContext& ctx, char marker, std::string_view key, const Value& v,
                    Colorizer color) {
  // The marker goes before the prefix, so it stays in the first column at any depth. No separator
  // is added after the value; that is left to the caller.
  ctx.out.push_back(marker);
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  ctx.layout.leaf.Append(ctx.out, v, color);
}

void AppendPairLines(RenderContext& ctx, std::string_view key, const Value& lhs, const Value& rhs) {
  AppendLeafLine(ctx, '-', key, lhs, Colorizer::kRed);
  ctx.out.append(ctx.sep());
  AppendLeafLine(ctx, '+', key, rhs, Colorizer::kGreen);
}

void AppendTypedLine(std::vector<std::string>& lines, std::string_view line_prefix,
                     std::string_view head, const Value& v) {
  std::string line(line_prefix);
  line.append(head);
  format::AppendTyped(line, v);
  lines.push_back(std::move(line));
}

void OneSided::AppendIndent(RenderContext& ctx, std::string_view key) const {
  const bool left = IsLeft();
  AppendLeafLine(ctx, left ? '-' : '+', key, value_, left ? Colorizer::kRed : Colorizer::kGreen);
}

void OneSided::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, IsLeft() ? "- " : "+ ", value_);
}

void AppendContainerAsLeaf(RenderContext& ctx, std::string_view key, Type t, const Value& lhs,
                           const Value& rhs) {
  if (t == TypesDiffer) {
    AppendPairLines(ctx, key, lhs, rhs);
  } else if (t == Identical) {
    AppendLeafLine(ctx, ' ', key, lhs, Colorizer::kNone);
  }
}

void AppendContainerAsLeafStrings(std::vector<std::string>& lines, std::string_view line_prefix,
                                  Type t, const Value& lhs, const Value& rhs) {
  if (t == TypesDiffer) {
    AppendTypedLine(lines, line_prefix, "- ", lhs);
    AppendTypedLine(lines, line_prefix, "+ ", rhs);
  } else if (t == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs);
  }
}

void AppendObjectOpening(RenderContext& ctx, std::string_view key, const Value& lhs) {
  // The opening line belongs to both sides, so a space stands where leaf lines have "-" or "+".
  ctx.out.push_back(' ');
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  if (ctx.layout.show_type_labels) {
    ctx.out.append(lhs.TypeLabel());
    ctx.out.push_back(' ');
  }
  ctx.out.append(ctx.layout.object_open);
}

void AppendArrayOpening(RenderContext& ctx, std::string_view key, std::string_view type_label) {
  ctx.out.push_back(' ');
  ctx.out.append(ctx.prefix);
  ctx.out.append(key);
  if (ctx.layout.show_type_labels) {
    ctx.out.append(type_label);
    ctx.out.push_back(' ');
  }
  ctx.out.append(ctx.layout.array_open);
}

void scalar::AppendIndent(RenderContext& ctx, std::string_view key) const {
  if (Diff() == Identical) {
    AppendLeafLine(ctx, ' ', key, lhs_, Colorizer::kNone);
  } else {
    // ContentDiffer and TypesDiffer both end here and look the same.
    AppendPairLines(ctx, key, lhs_, rhs_);
  }
}

void scalar::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  if (Diff() == Identical) {
    AppendTypedLine(lines, line_prefix, "  ", lhs_);
  } else {
    AppendTypedLine(lines, line_prefix, "- ", lhs_);
    AppendTypedLine(lines, line_prefix, "+ ", rhs_);
  }
}

void types::AppendIndent(RenderContext& ctx, std::string_view key) const {
  AppendPairLines(ctx, key, lhs_, rhs_);
}

void types::AppendStrings(std::vector<std::string>& lines, std::string_view line_prefix) const {
  AppendTypedLine(lines, line_prefix, "- ", lhs_);
  AppendTypedLine(lines, line_prefix, "+ ", rhs_);
}

}  // namespace kestrel::diff
