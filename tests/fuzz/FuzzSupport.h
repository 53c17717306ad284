#pragma once
// What every fuzz target shares.
//
// Each target process works in one private start-up folder (a TempFolder,
// made on first use and set as the start-up folder the way the tests do), and
// after each input everything the input left there (exception logs, written
// files) is removed, so no input sees what another one left.
//
// The library's own exceptions (the qvt::Exception tree) are its documented
// answer to bad input and count as a normal outcome. Anything else is a
// finding: a crash, a sanitizer report, a standard-library exception leaving
// the library (it reaches libFuzzer and aborts), a hang or running out of
// memory, and a broken promise that a target checks with Require.

#include "platform/rtl/RtlException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvt::fuzz {

/// The private start-up folder of this process, with a trailing "/".
const std::string& Folder();

/// Freezes what the folder holds now (what the target laid out before the
/// first input); CleanFolder keeps exactly that.
void KeepFolderAsItIs();

/// Removes everything in the folder that KeepFolderAsItIs did not see.
void CleanFolder();

/// Runs `work`; the library's exceptions are expected answers and end it quietly.
template <typename Work>
void Expect(Work&& work)
{
    try {
        work();
    } catch (const qvt::Exception&) {
    }
}

/// Aborts with `what` when `condition` is false: a promise of the library did not hold.
void Require(bool condition, const char* what);

/// Aborts with `what`, after the class and message of `raised`: the library
/// raised what it promised not to.
[[noreturn]] void Broken(const qvt::Exception& raised, const char* what);

/// Runs `work`, where the library promises to fail only with `Documented`:
/// that ends it quietly, any other of its exceptions breaks the promise `what`.
/// True when `work` ended normally.
template <typename Documented, typename Work>
bool ExpectOnly(Work&& work, const char* what)
{
    try {
        work();
        return true;
    } catch (const Documented&) {
        return false;
    } catch (const qvt::Exception& e) {
        Broken(e, what);
    }
}

/// The input as text.
inline std::string Text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

/// True when `text` names something that exists on disk, either as given or
/// under the start-up folder. Entry points that take "a file name or the
/// text itself" are not fed such inputs: reading /dev/zero or a stranger's
/// file is what the caller asked for, not a fault.
bool NamesAFile(std::string_view text);

/// The shipped mapping file of layout `versao`, its schemas pointed at the
/// shared ones; every layout's is laid out in the folder on the first call
/// (make it before KeepFolderAsItIs).
const std::string& MappingFile(const std::string& versao);

/// The layout the XML names in its first versao="..." when the library
/// supports it, else "3.00".
std::string XmlLayout(std::string_view xml);

/// The first run of exactly 44 digits in `text`, else `fallback`.
std::string FirstAccessKey(std::string_view text, const std::string& fallback);

/// The text wrapped in a SOAP 1.2 envelope, as the state services answer.
std::string SoapEnvelope(const std::string& body);

} // namespace qvt::fuzz
