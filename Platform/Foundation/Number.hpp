#pragma once
// A boxed number, so that arrays of objects can hold numbers (frame timestamps, face-record
// values, head-pose angles). It keeps the value it was made from and converts on reading,
// as the platform's number objects do: intValue truncates toward zero.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace ombrix {

class Number {
public:
    explicit Number(double value) : value_(value) {}

    static std::shared_ptr<Number> numberWithFloat(float v) { return std::make_shared<Number>(v); }
    static std::shared_ptr<Number> numberWithDouble(double v) { return std::make_shared<Number>(v); }
    static std::shared_ptr<Number> numberWithInteger(int64_t v) { return std::make_shared<Number>(static_cast<double>(v)); }

    double doubleValue() const { return value_; }
    float floatValue() const { return static_cast<float>(value_); }
    // Truncation toward zero, defined for every input: not-a-number gives 0 and values outside
    // the integer's range saturate, where a plain cast would be undefined.
    int32_t intValue() const { return saturate<int32_t>(value_); }
    int64_t integerValue() const { return saturate<int64_t>(value_); }

    bool operator==(const Number& other) const { return value_ == other.value_; }

    template <class Int>
    static Int saturate(double v)
    {
        if (std::isnan(v))
            return 0;
        if (v <= static_cast<double>(std::numeric_limits<Int>::min()))
            return std::numeric_limits<Int>::min();
        if (v >= static_cast<double>(std::numeric_limits<Int>::max()))
            return std::numeric_limits<Int>::max();
        return static_cast<Int>(v);
    }

private:
    double value_;
};

} // namespace ombrix
