#pragma once
// The class library's exception root and the few exceptions its own helpers
// raise. Every exception the library raises derives from Exception, which
// carries a message and the runtime class name used in log lines.

#include <stdexcept>
#include <string>

namespace qvt {

/// Root of the library's exceptions: a message and a class name.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    /// The class name with the component model's spelling.
    virtual std::string ClassName() const { return "Exception"; }

private:
    std::string message_;
};

// Declares a subclass that only changes its class name.
#define QVT_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                             \
    public:                                                                \
        using Base::Base;                                                  \
        std::string ClassName() const override { return #Name; }           \
    };

/// A value that cannot be converted, or a format that does not fit its arguments.
QVT_DECLARE_EXCEPTION(EConvertError, Exception)
/// Reading or writing a file failed.
QVT_DECLARE_EXCEPTION(EInOutError, Exception)
/// A file cannot be opened.
QVT_DECLARE_EXCEPTION(EFOpenError, EInOutError)
/// A file cannot be created or written.
QVT_DECLARE_EXCEPTION(EFCreateError, EInOutError)
/// A string list index or operation is out of range.
QVT_DECLARE_EXCEPTION(EStringListError, Exception)
/// An index of another list (a node's children, say) is out of range.
QVT_DECLARE_EXCEPTION(EListError, Exception)
/// An object is not of the class a caller needs.
QVT_DECLARE_EXCEPTION(EInvalidCast, Exception)
/// An argument that the class library cannot use (a path it refuses, say).
QVT_DECLARE_EXCEPTION(EArgumentError, Exception)
/// A condition the code relies on does not hold (the class library's Assert).
QVT_DECLARE_EXCEPTION(EAssertionFailed, Exception)

} // namespace qvt
