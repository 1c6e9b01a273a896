/*
 * Evaluates integer expressions directly on the text, without tokens or a tree. evaluate trims a
 * range, finds an operator outside parentheses and splits the range there; applyOperator then
 * calls evaluate for both sides. A range without an operator goes to evaluateUnary, which handles
 * prefixes, length, parentheses and integers. Failure travels up as false, except that a
 * comparison falls back to comparing its sides as text.
 */
#include "base/render/StringArithmetic.h"

#include "base/core/Log.h"

#include <climits>
#include <cstring>

namespace {

// Parentheses may nest this deep and operators chain this long; deeper texts fail
// instead of exhausting the stack.
constexpr u32 MaxDepth = 512;

// evaluate tries these from first to last, so earlier entries bind more loosely: 2*3+4 splits at
// the plus. The index is the op number in compare and applyOperator, so a change of order must be
// made there too. Longer operators precede their prefixes, or >= would be split at >.
const char* const Operators[] = {
    "||", "&&", "|", "^", "&", "!=", "==", ">=", ">", "<=", "<", "+", "-", "*", "/", "%"};

// Our own output writes newlines as CR LF, so carriage returns count as blanks here.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A view of the characters from start up to, but not including, end. It owns nothing, and indexing
// counts from start without a bounds check.
struct Text {
    const char* data;
    u32 start;
    u32 end;

    u32 size() const { return end - start; }
    char operator[](u32 i) const { return data[start + i]; }
    bool startsWith(const char* prefix) const {
        const size_t n = std::strlen(prefix);
        return size() >= n && std::memcmp(data + start, prefix, n) == 0;
    }
    Text trimmedFront() const {
        Text t = *this;
        while (t.start < t.end && isBlank(data[t.start]))
            ++t.start;
        return t;
    }
    Text trimmedBack() const {
        Text t = *this;
        while (t.end > t.start && isBlank(data[t.end - 1]))
            --t.end;
        return t;
    }
};

// The position of the rightmost op outside parentheses, or -1.
i64 findOperator(const Text& t, const char* op) {
    const u32 length = static_cast<u32>(std::strlen(op));
    i32 depth = 0;
    // Searching from the right makes chains group to the left: 10-3-2 splits at the last minus and
    // gives (10-3)-2 = 5.
    for (u32 i = t.size(); i-- > 0;) {
        const char c = t[i];
        // Read backwards, a closing parenthesis enters a group and an opening one leaves it; an
        // opening one without a partner ends the search.
        if (c == ')')
            ++depth;
        else if (c == '(' && --depth < 0)
            return -1;
        if (depth == 0 && i + length <= t.size() &&
            std::memcmp(t.data + t.start + i, op, length) == 0) {
            // Position 0 is reached last, so -1-2 still splits at its second minus, while -5 is
            // left to evaluateUnary.
            if (i == 0 && op[0] == '-' && op[1] == 0) return -1; // unary minus
            return i;
        }
    }
    return -1;
}

// Orders two texts by their bytes, then by their lengths.
i32 compareTexts(const Text& a, const Text& b) {
    const u32 n = a.size() < b.size() ? a.size() : b.size();
    const int c = std::memcmp(a.data + a.start, b.data + b.start, n);
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// op is an index into Operators, 5 to 10; order is negative, zero or positive, as the left side is
// less than, equal to or greater than the right.
bool compare(u32 op, i64 order) {
    switch (op) {
    case 5:
        return order != 0;
    case 6:
        return order == 0;
    case 7:
        return order >= 0;
    case 8:
        return order > 0;
    case 9:
        return order <= 0;
    default:
        return order < 0;
    }
}

// Keeps the low 32 bits, so INT_MAX + 1 becomes INT_MIN.
i32 wrap(i64 v) {
    return static_cast<i32>(static_cast<u32>(static_cast<u64>(v)));
}

// Follows the C prefixes: 0x1F is 31, 017 is 15, and 08 fails because 8 is no octal digit. The
// whole range must consist of digits.
bool parseInteger(const Text& t, i32& value) {
    u32 i = 0;
    u32 radix = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        radix = 16;
        i = 2;
    } else if (t.size() > 1 && t[0] == '0') {
        radix = 8;
        i = 1;
    }
    u64 result = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        u32 digit = 99;
        if (c >= '0' && c <= '9')
            digit = static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<u32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<u32>(c - 'A' + 10);
        if (digit >= radix) return false;
        result = result * radix + digit;
        if (result > INT_MAX) result = INT_MAX + u64{1}; // saturated; stays out of range
    }
    // A literal that is too large is no failure: 4294967295 gives 2147483647.
    value = result > INT_MAX ? INT_MAX : static_cast<i32>(result);
    return true;
}

bool evaluate(Text t, u32 depth, i32& value);

bool applyOperator(u32 op, const Text& left, const Text& right, u32 depth, i32& value) {
    i32 a = 0;
    i32 b = 0;
    // Both sides are evaluated even for || and &&, without short-circuiting, so either side's
    // failure makes these two fail.
    const bool leftOk = evaluate(left, depth + 1, a);
    const bool rightOk = evaluate(right, depth + 1, b);
    if (op >= 5 && op <= 10) {
        // Numbers are compared if both sides evaluate, otherwise the texts without the blanks
        // around the operator: 10 < 9 gives 0, but 10 < 9a gives 1, since the character 1 sorts
        // before 9.
        const i64 order = leftOk && rightOk
                              ? (a > b) - (a < b)
                              : compareTexts(left.trimmedBack(), right.trimmedFront());
        value = compare(op, order) ? 1 : 0;
        return true;
    }
    if (!leftOk || !rightOk) return false;
    switch (op) {
    case 0:
        value = (a != 0 || b != 0) ? 1 : 0;
        return true;
    case 1:
        value = (a != 0 && b != 0) ? 1 : 0;
        return true;
    case 2:
        value = a | b;
        return true;
    case 3:
        value = a ^ b;
        return true;
    case 4:
        value = a & b;
        return true;
    case 11:
        value = wrap(i64{a} + b);
        return true;
    case 12:
        value = wrap(i64{a} - b);
        return true;
    case 13:
        value = wrap(i64{a} * b);
        return true;
    default:
        break;
    }
    // Only / and % get this far. A zero divisor logs a warning and yields 0 as a valid result, so
    // the evaluation goes on.
    if (b == 0) {
        Log::getInstance().writeText(
            op == 14 ? "Warning: dividing by zero in string arithmetic evaluation\n"
                     : "Warning: modulo with zero in string arithmetic evaluation\n");
        value = 0;
        return true;
    }
    // INT_MIN / -1 overflows: the quotient wraps like the other operators, the remainder is 0.
    value = op == 14 ? wrap(i64{a} / b) : static_cast<i32>(i64{a} % b);
    return true;
}

// t must not be empty, since t[0] is read at once; evaluate sees to that.
bool evaluateUnary(const Text& t, u32 depth, i32& value) {
    const Text rest{t.data, t.start + 1, t.end};
    i32 inner = 0;
    switch (t[0]) {
    case '~':
        if (!evaluate(rest, depth + 1, inner)) return false;
        value = ~inner;
        return true;
    case '!':
        if (!evaluate(rest, depth + 1, inner)) return false;
        value = inner == 0 ? 1 : 0;
        return true;
    case '-':
        if (!evaluate(rest, depth + 1, inner)) return false;
        value = wrap(-i64{inner});
        return true;
    default:
        break;
    }
    if (t.startsWith("length(")) {
        if (t[t.size() - 1] != ')') return false;
        // Counts the characters between the parentheses without evaluating them; the 8 is length(
        // plus the closing parenthesis, so length(abc) gives 11 - 8 = 3.
        value = static_cast<i32>(t.size() - 8);
        return true;
    }
    if (t[0] != '(') return parseInteger(t, value);
    if (t.size() < 2 || t[t.size() - 1] != ')') return false;
    return evaluate(Text{t.data, t.start + 1, t.end - 1}, depth + 1, value);
}

bool evaluate(Text t, u32 depth, i32& value) {
    t = t.trimmedFront().trimmedBack();
    // Operands and nested groups each come back here one level deeper, so this one check bounds
    // the recursion.
    if (t.size() == 0 || depth > MaxDepth) return false;
    for (u32 op = 0; op < sizeof(Operators) / sizeof(Operators[0]); ++op) {
        const i64 at = findOperator(t, Operators[op]);
        if (at < 0) continue;
        const u32 split = t.start + static_cast<u32>(at);
        const Text left{t.data, t.start, split};
        const Text right{t.data, split + static_cast<u32>(std::strlen(Operators[op])), t.end};
        return applyOperator(op, left, right, depth, value);
    }
    return evaluateUnary(t, depth, value);
}

} // namespace

// Evaluates the characters from start up to, but not including, end. When it returns false, value
// is left as it was.
bool evaluateStringArithmetic(const char* text, u32 start, u32 end, i32& value) {
    return evaluate(Text{text, start, end}, 0, value);
}
