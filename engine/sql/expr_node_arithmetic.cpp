/*
 * Evaluates arithmetic nodes. GetDataValue reads each child's current value into the node's own
 * Value and folds in the rest. Integer addition and multiplication take an exact 64-bit path;
 * everything else follows the typed-value rules. Math functions go through MathFunction, which
 * maps C math results and faults onto the platform's exceptions. GetDataType predicts a result
 * type that agrees with these paths, and GetDataSize derives the byte width from it. The returned
 * reference is the node's Value, which the next evaluation overwrites.
 */
#include "engine/sql/expr_node_arithmetic.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/core/zdb_exception.h"
#include "engine/sql/decimal_round.h"

namespace veltra {

TZDBExprNodeArithmetic::TZDBExprNodeArithmetic(TZDBDataOperator Operator)
    : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeArithmetic::Clone() const {
  auto node = std::make_unique<TZDBExprNodeArithmetic>(Operator);
  CopyBaseTo(*node);
  return node;
}

namespace {

// Integer addition and multiplication never wrap: a result outside the 32-bit range is kept
// as a 64-bit integer, and one outside the 64-bit range raises 30525. False (nothing done)
// unless both values are non-null integers.
// A non-null integer value; the two usual widths are read from the value's bytes.
int64_t IntegerOf(const TZDBVariant& V) {
  // Fast path: a value that is exactly a 4-byte or 8-byte signed integer is read straight from its
  // bytes. Every other integer type goes through AsInt64.
  if (V.DataType() == bftSignedInt32 && V.DataSize() == 4) {
    int32_t x;
    std::memcpy(&x, V.pData(), 4);
    return x;
  }
  if (V.DataType() == bftSignedInt64 && V.DataSize() == 8) {
    int64_t x;
    std::memcpy(&x, V.pData(), 8);
    return x;
  }
  return V.AsInt64();
}

bool IntegerOp(TZDBVariant& Acc, const TZDBVariant& V, char Op) {
  if (Acc.IsNull() || V.IsNull() || !IsBaseIntegerType(Acc.DataType()) ||
      !IsBaseIntegerType(V.DataType()))
    return false;
  // Both operands are widened to 64 bits first, so only the 64-bit range can overflow. For
  // example, 2000000000 + 2000000000 as 32-bit integers gives 4000000000 here without error.
  const int64_t a = IntegerOf(Acc), b = IntegerOf(V);
  int64_t r = 0;
  const bool overflow =
      Op == '+' ? __builtin_add_overflow(a, b, &r) : __builtin_mul_overflow(a, b, &r);
  if (overflow)
    throw EZDBException(30525, "Integer overflow: the result of %d %s %d is out of range",
                        {a, std::string(1, Op), b});
  // The result stays 64-bit whenever either operand is 64-bit, even if it would fit in 32 bits.
  // Otherwise it narrows back only when in range, so the 4000000000 above is kept as a 64-bit
  // value.
  const bool wide = Acc.DataType() == bftSignedInt64 || V.DataType() == bftSignedInt64;
  // A value already of the result's type keeps its block; another is cleared to that type.
  if (!wide && r >= INT32_MIN && r <= INT32_MAX) {
    const int32_t narrow = static_cast<int32_t>(r);
    if (Acc.DataType() == bftSignedInt32 && Acc.DataSize() == 4 && !Acc.IsDataLinked()) {
      // The value's own four bytes take the result (it is not null: it was an operand).
      std::memcpy(Acc.pData(), &narrow, 4);
      return true;
    }
    if (Acc.DataType() != bftSignedInt32) Acc.Clear(bftSignedInt32);
    Acc.SetAsInteger(narrow);
  } else {
    if (Acc.DataType() != bftSignedInt64) Acc.Clear(bftSignedInt64);
    Acc.SetAsInt64(r);
  }
  return true;
}

// Integers narrower than 32 bits (and the unsigned 32-bit one) are taken as the signed type
// the result has, so that negation and division cannot wrap to the operand's width.
void WidenInteger(TZDBVariant& V) {
  const TZDBBaseFieldType t = V.DataType();
  if (V.IsNull() || !IsBaseIntegerType(t) || t == bftSignedInt32 || t == bftSignedInt64) return;
  const int64_t x = V.AsInt64();
  // An unsigned 32-bit value can exceed the signed 32-bit range, so it becomes 64-bit. A narrower
  // integer becomes 32-bit: a narrow 200 becomes a 32-bit 200, whose negation -200 fits.
  if (t == bftUnsignedInt32) {
    V.Clear(bftSignedInt64);
    V.SetAsInt64(x);
  } else {
    V.Clear(bftSignedInt32);
    V.SetAsInteger(static_cast<int32_t>(x));
  }
}

}  // namespace

TZDBVariant& TZDBExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
      // Value starts as the first child's value, and each further operand is folded in from left
      // to right. The exact integer path is tried first, and Add (with its promotion and date
      // rules) is used when that path declines.
      Value.Assign(Children[0]->GetDataValue(), true);
      for (size_t i = 1; i < Children.size(); ++i) {
        const TZDBVariant& v = Children[i]->GetDataValue();
        if (!IntegerOp(Value, v, '+')) Value.Add(v);
      }
      break;
    case doSUB:
      Value.Assign(Children[0]->GetDataValue(), true);
      // doSUB is evaluated here only as negation of its first child. The operand is widened first
      // so that negating a narrow or unsigned integer cannot wrap.
      WidenInteger(Value);
      Value.InvertValue();
      break;
    case doMUL: {
      Value.Assign(Children[0]->GetDataValue(), true);
      const TZDBVariant& v = Children[1]->GetDataValue();
      if (!IntegerOp(Value, v, '*')) Value.Mul(v);
      break;
    }
    case doDIV: {
      Value.Assign(Children[0]->GetDataValue(), true);
      const TZDBVariant& v = Children[1]->GetDataValue();
      // Only an integer divisor widens the dividend, so a narrow or unsigned dividend is divided
      // in the signed result type. A non-integer divisor leaves the dividend as it is for
      // Division.
      if (IsBaseIntegerType(v.DataType())) WidenInteger(Value);
      Value.Division(v);
      break;
    }
    default:
      if (!IsMathFunction(Operator))
        throw EZDBException(30121, "Unknown operator: '%s'", {DataOperatorName(Operator)});
      MathFunction();
      break;
  }
  return Value;
}

namespace {

// The platform's floating faults for a result computed from finite arguments.
double Checked(double Result, double Argument) {
  // A fault is raised only when the argument did not already carry it. sqrt(-1) turns a number
  // into NaN and raises EInvalidOp; exp(1000) turns a finite value into infinity and raises
  // EOverflow. A NaN argument passes through unchanged.
  if (std::isnan(Result) && !std::isnan(Argument))
    throw EInvalidOp("Invalid floating point operation");
  if (std::isinf(Result) && std::isfinite(Argument)) throw EOverflow("Floating point overflow");
  return Result;
}

int32_t ToInt32(double X) {
  // The range test is negated so that NaN, for which both comparisons are false, also raises
  // EIntOverflow. For example, CEIL(3e9) raises it, while CEIL(2.1) gives 3.
  if (!(X >= static_cast<double>(INT32_MIN) && X <= static_cast<double>(INT32_MAX)))
    throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(X);
}

std::mt19937_64& RandomSource() {
  // Each thread has one generator, seeded once from random_device, so concurrent evaluations share
  // no generator state.
  thread_local std::mt19937_64 source{std::random_device{}()};
  return source;
}

}  // namespace

void TZDBExprNodeArithmetic::MathFunction() {
  TZDBVariant& x = Children[0]->GetDataValue();
  if (x.IsNull()) {
    Value.Clear(AdvancedToBaseFieldType(GetDataType()));
    return;
  }
  auto set_double = [this](double v) {
    Value.Clear(bftDouble);
    Value.SetAsDouble(v);
  };
  auto set_int = [this](int32_t v) {
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(v);
  };
  switch (Operator) {
    case doABS: {
      Value.Assign(x, true);
      TZDBVariant zero;
      zero.SetAsInteger(0);
      // A negative number is negated in its own type. A non-numeric value is read as a double and
      // answered as the absolute value of that double.
      if (Value.IsNumericDataType() && Value.Compare(zero) == cmprLower) Value.InvertValue();
      if (!Value.IsNumericDataType()) set_double(std::fabs(x.AsDouble()));
      return;
    }
    case doSQR:
      Value.Assign(x, true);
      Value.Mul(x);
      return;
    case doCEIL:
      set_int(ToInt32(std::ceil(x.AsDouble())));
      return;
    case doFLOOR:
      set_int(ToInt32(std::floor(x.AsDouble())));
      return;
    case doSIGN: {
      const double d = x.AsDouble();
      set_int(d > 0 ? 1 : (d < 0 ? -1 : 0));
      return;
    }
    case doRAND: {
      // RAND(n) draws uniformly from 0 to n-1, with n capped at INT32_MAX. For example, RAND(10)
      // gives a value in 0..9, and any n <= 0 gives 0.
      const int64_t n = x.AsInt64();
      set_int(n <= 0 ? 0
                     : static_cast<int32_t>(std::uniform_int_distribution<int64_t>(
                           0, std::min<int64_t>(n, INT32_MAX) - 1)(RandomSource())));
      return;
    }
    case doPOWER: {
      TZDBVariant& y = Children[1]->GetDataValue();
      if (y.IsNull()) {
        Value.Clear(bftDouble);
        return;
      }
      const double b = x.AsDouble(), e = y.AsDouble();
      if (b == 0 && e < 0) throw EZeroDivide("Floating point division by zero");
      // b + e stands for both arguments in Checked: it is NaN when either argument is NaN, and not
      // finite when either is not finite.
      set_double(Checked(std::pow(b, e), b + e));
      return;
    }
    case doROUND: {
      int32_t digits = 0;
      TZDBRoundMode mode = rmHalfEven;
      if (Children.size() > 1) {
        TZDBVariant& d = Children[1]->GetDataValue();
        if (d.IsNull()) {
          Value.Clear(bftDouble);
          return;
        }
        const double dd = d.AsDouble();
        // Digits are clamped to -400..400 before the cast. ROUND(x, 1e10) therefore rounds to 400
        // digits instead of casting an out-of-range double.
        digits = dd > 400 ? 400 : (dd < -400 ? -400 : static_cast<int32_t>(dd));
      }
      if (Children.size() > 2) {
        const int32_t m = Children[2]->GetDataValue().AsInteger();
        if (m >= rmHalfEven && m <= rmRndUp) mode = static_cast<TZDBRoundMode>(m);
      }
      const double r = DecimalRound(x.AsDouble(), digits, mode);
      // With one argument the result is an integer, as GetDataType reports, and ToInt32 raises
      // when it does not fit. With more arguments the result is a double.
      if (Children.size() == 1)
        set_int(ToInt32(r));
      else
        set_double(r);
      return;
    }
    default:
      break;
  }
  const double a = x.AsDouble();
  double r;
  switch (Operator) {
    case doACOS:
      r = std::acos(a);
      break;
    case doASIN:
      r = std::asin(a);
      break;
    case doATAN:
      r = std::atan(a);
      break;
    case doCOS:
      r = std::cos(a);
      break;
    case doSIN:
      r = std::sin(a);
      break;
    case doEXP:
      r = std::exp(a);
      break;
    case doLOG:
      // LOG(0) raises EZeroDivide. A negative argument gives NaN, which Checked raises as
      // EInvalidOp.
      if (a == 0) throw EZeroDivide("Floating point division by zero");
      r = std::log(a);
      break;
    case doSQRT:
      r = std::sqrt(a);
      break;
    default:
      throw EZDBException(30121, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  set_double(Checked(r, a));
}

TZDBAdvancedFieldType TZDBExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doABS:
    case doSQR:
      return Children[0]->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doRAND:
    case doSIGN:
      return aftInteger;
    case doROUND:
      return Children.size() == 1 ? aftInteger : aftDouble;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doSIN:
    case doEXP:
    case doLOG:
    case doPOWER:
    case doSQRT:
      return aftDouble;
    case doADD:
    case doSUB:
    case doMUL:
    case doDIV:
      switch (const TZDBAdvancedFieldType t = TZDBExprNode::GetDataType()) {
        // Arithmetic on integers narrower than 32 bits gives a 32-bit integer (wider
        // results become 64-bit values, which the result column follows).
        case aftShortint:
        case aftSmallint:
        case aftByte:
        case aftWord:
        case aftAutoIncShortint:
        case aftAutoIncSmallint:
        case aftAutoIncByte:
        case aftAutoIncWord:
          return aftInteger;
        default:
          return t;
      }
    default:
      return TZDBExprNode::GetDataType();
  }
}

int32_t TZDBExprNodeArithmetic::GetDataSize() {
  const TZDBAdvancedFieldType t = GetDataType();
  // Text types take the base node's size. Every other type takes the fixed width of its base type,
  // or 0 when that type is unknown.
  if (IsAdvancedStringType(t)) return TZDBExprNode::GetDataSize();
  const TZDBBaseFieldType b = AdvancedToBaseFieldType(t);
  return b == bftUnknown ? 0 : BaseFieldTypeDataSize(b);
}

}  // namespace veltra
