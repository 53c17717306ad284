#include "foundations/qvtCTeUtils.h"

#include "foundations/qvtCTeException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#ifndef QVT_INSTALL_PREFIX
#define QVT_INSTALL_PREFIX "/usr/local"
#endif

namespace qvt {

namespace {

// ---- Tables ------------------------------------------------------------------

struct ModoName {
    const char* name;
    TModoOperacao modo;
};
constexpr ModoName kModoNames[] = {{"NORMAL", moNormal}, {"FSDA", moFSDA}, {"SVC", moSVC}, {"EPEC", moEPEC}};

struct EventoCode {
    int code;
    TEventoKind kind;
    const char* shortName;
    const char* longName;
};
constexpr EventoCode kEventoCodes[] = {
    {110110, ekCCe, "cce", "CCe"},
    {110160, ekMultiModal, "mult", "Multimodal"},
    {110180, ekComprovanteEntrega, "cent", "ComprovanteEntrega"},
    {110181, ekCancelamentoComprovanteEntrega, "cancent", "CancelamentoComprovanteEntrega"},
    {610110, ekDesacordo, "desa", "Desacordo"},
};

const EventoCode* FindEventoCode(int code)
{
    for (const auto& entry : kEventoCodes)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// Code points that the Unicode tables class as numbers (categories Nd, Nl
// and No, Unicode 14), as closed ranges.
constexpr std::pair<char32_t, char32_t> kNumberRanges[] = {
    {0x30, 0x39}, {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9},
    {0x966, 0x96F}, {0x9E6, 0x9EF}, {0x9F4, 0x9F9}, {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F},
    {0xB72, 0xB77}, {0xBE6, 0xBF2}, {0xC66, 0xC6F}, {0xC78, 0xC7E}, {0xCE6, 0xCEF}, {0xD58, 0xD5E},
    {0xD66, 0xD78}, {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF33}, {0x1040, 0x1049},
    {0x1090, 0x1099}, {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17E0, 0x17E9}, {0x17F0, 0x17F9},
    {0x1810, 0x1819}, {0x1946, 0x194F}, {0x19D0, 0x19DA}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99},
    {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49}, {0x1C50, 0x1C59}, {0x2070, 0x2070},
    {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189}, {0x2460, 0x249B},
    {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3007, 0x3007}, {0x3021, 0x3029},
    {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F},
    {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA620, 0xA629}, {0xA6E6, 0xA6EF}, {0xA830, 0xA835},
    {0xA8D0, 0xA8D9}, {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59},
    {0xABF0, 0xABF9}, {0xFF10, 0xFF19}, {0x10107, 0x10133}, {0x10140, 0x10178}, {0x1018A, 0x1018B},
    {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10341, 0x10341}, {0x1034A, 0x1034A}, {0x103D1, 0x103D5},
    {0x104A0, 0x104A9}, {0x10858, 0x1085F}, {0x10879, 0x1087F}, {0x108A7, 0x108AF}, {0x108FB, 0x108FF},
    {0x10916, 0x1091B}, {0x109BC, 0x109BD}, {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48},
    {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F},
    {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10D30, 0x10D39}, {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26},
    {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F},
    {0x111D0, 0x111D9}, {0x111E1, 0x111F4}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9},
    {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x1173B}, {0x118E0, 0x118F2}, {0x11950, 0x11959},
    {0x11C50, 0x11C6C}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11FC0, 0x11FD4}, {0x12400, 0x1246E},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x16B5B, 0x16B61}, {0x16E80, 0x16E96},
    {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E8C7, 0x1E8CF}, {0x1E950, 0x1E959}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4},
    {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C}, {0x1FBF0, 0x1FBF9},
};

bool IsUnicodeNumber(char32_t cp)
{
    for (const auto& [first, last] : kNumberRanges) {
        if (cp < first)
            return false;
        if (cp <= last)
            return true;
    }
    return false;
}

// Bytes taken by the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The bytes of the code point that starts at `pos`, cut at the end of `s`.
std::string_view CodePointAt(std::string_view s, size_t pos)
{
    const size_t length = SequenceLength(static_cast<unsigned char>(s[pos]));
    return s.substr(pos, length);
}

// The bytes of the last code point of s; empty for the empty text.
std::string_view LastCodePoint(std::string_view s)
{
    if (s.empty())
        return s;
    size_t pos = s.size() - 1;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80 && s.size() - pos < 4)
        --pos;
    return CodePointAt(s, pos);
}

// ---- Access key --------------------------------------------------------------------

void CheckKeyFieldsPresent(const std::string& aUF, const std::string& aCNPJ, const std::string& aModelo,
                           const std::string& aNRCTe, const std::string& aCodigo)
{
    if (!aUF.empty() && !aCNPJ.empty() && !aModelo.empty() && !aNRCTe.empty() && !aCodigo.empty())
        return;
    throw EqvtCTeCheckParams(Format("Os Campos: Código da UF Emitente =  %s\r"
                             "CNPJ do Emitente = %s \r"
                             "Código do Modelo do Documento Fiscal = %s \r"
                             "Número do CTe = %s\r"
                             "Código (controle do sistema) = %s\r"
                             "são campos obrigatórios para o cálculo do dígito verificador.", {aUF, aCNPJ, aModelo, aNRCTe, aCodigo}));
}

void CheckKeyFieldsNumeric(const std::string& aCNPJ, const std::string& aSerie, const std::string& aNRCTe)
{
    if (!TqvtCTEUtils::PossuiSomenteNros(aCNPJ))
        throw EqvtCTeCheckParams(Format("O campo CNPJ: %s deve ser um número Inteiro", {aCNPJ}));
    if (!TqvtCTEUtils::PossuiSomenteNros(aSerie))
        throw EqvtCTeCheckParams(Format("O campo Serie: %s deve ser um número Inteiro", {aSerie}));
    if (!TqvtCTEUtils::PossuiSomenteNros(aNRCTe))
        throw EqvtCTeCheckParams(Format("O campo NCT: %s deve ser um número Inteiro", {aNRCTe}));
}

void CheckDateLength(const std::string& aDtEmissao)
{
    if (Utf8Length(aDtEmissao) != 10)
        throw EqvtCTeCheckParams(Format("%s Data de Emissão no Formato inválido. Utilizar YYYY-MM-DD", {aDtEmissao}));
}

std::string WithCheckDigit(const std::string& base)
{
    return base + TqvtCTEUtils::DigVerificador(base, 9, false);
}

// ---- Date-time reading -----------------------------------------------------------------

const char* const kXsdDateTimeFormat =
    "xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".";

// Reads the runs of digits of an XML date-time from the front of the text.
class DigitRunReader {
public:
    explicit DigitRunReader(std::string_view text) : rest_(text) {}

    // The run of digits at the front, dropped together with the character
    // that ends it; 0 (and nothing dropped) when the front is not a digit.
    int Next()
    {
        const size_t length = RunLength();
        const int value = ToInt(rest_.substr(0, length));
        if (length > 0)
            rest_.remove_prefix(length < rest_.size() ? length + 1 : length);
        return value;
    }

    // Milliseconds from a fraction run: its first three digits, padded on the right.
    int NextFraction()
    {
        std::string digits(rest_.substr(0, std::min<size_t>(RunLength(), 3)));
        digits.resize(3, '0');
        return ToInt(digits);
    }

    bool RestHolds(char c) const { return rest_.find(c) != std::string_view::npos; }
    bool Overflowed() const { return overflowed_; }

private:
    size_t RunLength() const
    {
        size_t length = 0;
        while (length < rest_.size() && rest_[length] >= '0' && rest_[length] <= '9')
            ++length;
        return length;
    }

    int ToInt(std::string_view digits)
    {
        long long value = 0;
        for (char c : digits) {
            value = value * 10 + (c - '0');
            if (value > INT_MAX) {
                overflowed_ = true;
                return 0;
            }
        }
        return static_cast<int>(value);
    }

    std::string_view rest_;
    bool overflowed_ = false;
};

// ---- Folders -------------------------------------------------------------------------

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? WithoutTrailingSlash(home) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::string XdgBaseFolder(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && *value == '/')
        return WithoutTrailingSlash(value);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + underHome;
}

// A user folder named in $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DOCUMENTS_DIR,
// XDG_PUBLICSHARE_DIR), else the usual folder under the home folder.
std::string XdgUserFolder(const std::string& key, const char* underHome)
{
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    // The user's own settings file, read like any file from a path; one
    // that cannot be read leaves the usual folder.
    constexpr size_t kMaxUserDirsBytes = 64u << 10;
    std::string dirs;
    try {
        dirs = ReadTextFile(XdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", kMaxUserDirsBytes);
    } catch (const Exception&) {
    }
    const std::string prefix = key + "=\"";
    TStringList lines;
    lines.SetText(dirs);
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return WithoutTrailingSlash(value);
    }
    return home + "/" + underHome;
}

// Why a private folder cannot stand in `parent`, empty when it can. Whoever
// may write a folder may rename what it holds, a private folder included,
// and put a link to a folder of theirs in its place, unless the folder has
// the sticky bit (as /tmp has): then only an entry's owner moves it. Others
// write a folder open to everyone, or open to a group that is not the
// user's own (a folder of the user's private group, as a umask of 002
// makes them, is the user's).
std::string OpenParentProblem(const std::string& parent)
{
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0)
        return std::strerror(errno);
    const bool othersWrite =
        (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());
    if (othersWrite && (info.st_mode & S_ISVTX) == 0)
        return Format("a pasta %s aceita gravação de outros usuários e não tem o sticky bit", {parent});
    return {};
}

// Makes `folder` (absolute, without a trailing "/") for the user alone
// (0700), tightened when an earlier run left it open to others. Someone else
// may have made the name first (a link to a folder of theirs, a folder they
// own, a file), or may swap it later when its parent lets them: only the
// user's own real folder in a parent that keeps it is taken. Empty when it
// is that folder; else why not.
std::string MakeOwnPrivateFolder(const std::string& folder)
{
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
    if (const std::string problem = OpenParentProblem(parent); !problem.empty())
        return problem;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::strerror(errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "o nome já existe e não é uma pasta";
    if (info.st_uid != ::geteuid())
        return "a pasta pertence a outro usuário";
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::strerror(errno);
    return {};
}

// The user's private data folder. The component keeps its temporary files,
// documents and PDFs there, so it is the user's alone.
std::string PrivateDataFolder()
{
    const std::string base = XdgBaseFolder("XDG_CACHE_HOME", ".cache");
    if (base.empty() || !ForceDirectories(base, 0700))
        return {};
    const std::string folder = base + "/qvtcte";
    return MakeOwnPrivateFolder(folder).empty() ? folder : std::string();
}

// The system's temporary folder: $TMPDIR when it names one from the root.
std::string SystemTempFolder()
{
    const char* value = std::getenv("TMPDIR");
    return value && *value == '/' ? WithoutTrailingSlash(value) : std::string("/tmp");
}

// Errors that mean "there is no such folder" rather than "it cannot be looked at".
bool MeansMissing(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
    case ENXIO:
    case ENODEV:
        return true;
    default:
        return false;
    }
}

std::atomic<unsigned>& LoadTimeout()
{
    static std::atomic<unsigned> milliseconds{10000};
    return milliseconds;
}

} // namespace

// ==== Conversions ==============================================================================

std::string TqvtCTEUtils::VersaoManualToStr(TVersaoManualCTe aVersao)
{
    if (aVersao <= vm100 || aVersao > vm300a)
        return {};
    return VERSOES_SUPORTADAS[static_cast<size_t>(aVersao) - 1];
}

TVersaoManualCTe TqvtCTEUtils::StrToVersaoManual(const std::string& aVersao)
{
    for (size_t i = 0; i < VERSOES_SUPORTADAS.size(); ++i)
        if (VERSOES_SUPORTADAS[i] == aVersao)
            return static_cast<TVersaoManualCTe>(i + 1);
    throw EqvtCTeVersaoManualException(Format("Versão do Manual informada: %s não é suportada. \r"
                                       "Utilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a", {aVersao}));
}

std::string TqvtCTEUtils::ModoOperacaoToStr(TModoOperacao aModoOp)
{
    for (const auto& entry : kModoNames)
        if (entry.modo == aModoOp)
            return entry.name;
    return {};
}

TModoOperacao TqvtCTEUtils::StrToModoOperacao(const std::string& aModoOp)
{
    for (const auto& supported : MODO_OPERACAO_SUPORTADOS)
        if (supported == aModoOp)
            for (const auto& entry : kModoNames)
                if (supported == entry.name)
                    return entry.modo;
    throw EqvtCTeModoOperacaoException(Format("Modo de Operação informado: %s não é suportado. \r"
                                       "Utilize: NORMAL, SVC, FSDA ou EPEC", {aModoOp}));
}

std::string TqvtCTEUtils::TipoEventoToStr(TEventoKind aTpEvento)
{
    switch (aTpEvento) {
    case ekEPEC: return "epec";
    case ekCCe: return "cce";
    case ekMultiModal: return "mult";
    case ekDesacordo: return "desa";
    case ekComprovanteEntrega: return "cent";
    case ekCancelamentoComprovanteEntrega: return "canccent";
    }
    return {};
}

TEventoKind TqvtCTEUtils::TpEventoToKind(int aTpEvento)
{
    const EventoCode* entry = FindEventoCode(aTpEvento);
    return entry ? entry->kind : ekEPEC;
}

std::string TqvtCTEUtils::TpEventoToStr(int aTpEvento, bool aAbreviado)
{
    const EventoCode* entry = FindEventoCode(aTpEvento);
    if (!entry)
        return {};
    return aAbreviado ? entry->shortName : entry->longName;
}

TModoOperacao StrToModoOperacao(const std::string& aModoOp)
{
    for (const auto& entry : kModoNames)
        if (SameText(aModoOp, entry.name))
            return entry.modo;
    return moNormal;
}

std::string ModoOperacaoToString(TModoOperacao aModoOp)
{
    return TqvtCTEUtils::ModoOperacaoToStr(aModoOp);
}

// ==== Access key, check digit and barcode ========================================================

std::string TqvtCTEUtils::Czro(const std::string& aTexto, int aQtde)
{
    const long length = static_cast<long>(Utf8Length(aTexto));
    if (length >= aQtde)
        return aTexto;
    return std::string(static_cast<size_t>(aQtde - length), '0') + aTexto;
}

bool TqvtCTEUtils::EhChaveAcesso(const std::string& aTexto)
{
    constexpr size_t kTamanhoChaveAcesso = 44;
    return aTexto.size() == kTamanhoChaveAcesso && aTexto.find_first_not_of("0123456789") == std::string::npos;
}

bool TqvtCTEUtils::EhChaveAcessoValida(const std::string& aTexto)
{
    return EhChaveAcesso(aTexto) && DigVerificador(aTexto.substr(0, 43), 9, false) == aTexto.substr(43);
}

bool TqvtCTEUtils::PossuiSomenteNros(const std::string& aTexto)
{
    if (aTexto.empty())
        return false;
    for (char32_t cp : Utf8Decode(aTexto))
        if (!IsUnicodeNumber(cp))
            return false;
    return true;
}

std::string TqvtCTEUtils::DigVerificador(const std::string& aValor, int aBase, bool aResto)
{
    const std::vector<char32_t> digits = Utf8Decode(aValor);
    long long sum = 0;
    int weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        const long long digit = (*it >= U'0' && *it <= U'9') ? *it - U'0' : StrToInt(Utf8Encode(*it));
        sum += digit * weight;
        weight = weight < aBase ? weight + 1 : 2;
    }
    const long long remainder = sum % 11;
    if (aResto)
        return std::to_string(remainder);
    return remainder <= 1 ? std::string("0") : std::to_string(11 - remainder);
}

std::string TqvtCTEUtils::CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                       const std::string& aModelo, const std::string& aSerie,
                                       const std::string& aNRCTe, const std::string& aTipoEmissao,
                                       const std::string& aCodigo)
{
    const DateTimeParts emission = DecodeDateTime(XsdDateTime_To_TDateTime(aDtEmissao));
    const std::string month = Czro(std::to_string(emission.month), 2);
    const std::string year = Utf8Copy(std::to_string(emission.year), 3, 2);
    CheckDateLength(aDtEmissao);
    CheckKeyFieldsPresent(aUF, aCNPJ, aModelo, aNRCTe, aCodigo);
    CheckKeyFieldsNumeric(aCNPJ, aSerie, aNRCTe);
    return WithCheckDigit(Czro(aUF, 2) + year + month + aCNPJ + aModelo + Czro(aSerie, 3) + Czro(aNRCTe, 9) +
                          Czro(aTipoEmissao, 1) + Czro(aCodigo, 8));
}

std::string TqvtCTEUtils::CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                       const std::string& aModelo, const std::string& aSerie,
                                       const std::string& aNRCTe, const std::string& aCodigo)
{
    const std::string year = Utf8Copy(aDtEmissao, 3, 2);
    const std::string month = Utf8Copy(aDtEmissao, 6, 2);
    CheckDateLength(aDtEmissao);
    CheckKeyFieldsPresent(aUF, aCNPJ, aModelo, aNRCTe, aCodigo);
    CheckKeyFieldsNumeric(aCNPJ, aSerie, aNRCTe);
    return WithCheckDigit(Czro(aUF, 2) + year + month + aCNPJ + aModelo + Czro(aSerie, 3) + Czro(aNRCTe, 9) +
                          Czro(aCodigo, 9));
}

std::string TqvtCTEUtils::CalcularCodigoBarrasAdic(const std::string& aCUF, const std::string& aTpEmis,
                                                   const std::string& aCNPJ, const std::string& aVCT,
                                                   const std::string& aICMSp, const std::string& aICMSs,
                                                   const std::string& aDD)
{
    if (Utf8Length(Trim(aCUF)) != 2)
        throw EqvtCTeCheckParams("O parâmetro aCUF deve ter 2 caracteres.");
    if (Utf8Length(Trim(aTpEmis)) != 1)
        throw EqvtCTeCheckParams("O parâmetro aTpEmis deve ter 1 caracter.");
    if (!PossuiSomenteNros(aCNPJ))
        throw EqvtCTeCheckParams(Format("O parâmetro aCNPJ (%s) deve ser um número Inteiro", {aCNPJ}));
    if (aICMSp != "1" && aICMSp != "2")
        throw EqvtCTeCheckParams("O valor do parâmetro aICMSp deve ser \"1\" ou \"2\".");
    if (aICMSs != "1" && aICMSs != "2")
        throw EqvtCTeCheckParams("O valor do parâmetro aICMSs deve ser \"1\" ou \"2\".");
    if (Utf8Length(Trim(aDD)) > 2)
        throw EqvtCTeCheckParams("O parâmetro aDD não deve ter mais de 2 caracteres.");
    // The value has 14 places in the barcode; a longer one (a schema-valid
    // total from 10^12 up) would give a code of the wrong length.
    if (Utf8Length(aVCT) > 14)
        throw EqvtCTeCheckParams(
            Format("O parâmetro aVCT (%s) não deve ter mais de 14 dígitos: é o espaço do valor no código de barras.",
                   {QuoteValue(aVCT)}));
    return WithCheckDigit(Czro(aCUF, 2) + aTpEmis + Czro(aCNPJ, 14) + Czro(aVCT, 14) + aICMSp + aICMSs +
                          Czro(aDD, 2));
}

// ==== Tags and ids ===================================================================================

size_t PosStr(const std::string& Sub, const std::string& S)
{
    return Utf8Pos(Sub, S);
}

std::string GetValueTag(const std::string& Tag, const std::string& Xml)
{
    const size_t open = Xml.find("<" + Tag);
    const size_t close = Xml.find("</" + Tag + ">");
    if (open == std::string::npos || close == std::string::npos)
        return {};
    // The content is taken to start one character after the tag name, where
    // the ">" of an opening tag without attributes would be.
    size_t start = open + 1 + Tag.size();
    if (start < Xml.size())
        start += CodePointAt(Xml, start).size();
    return start < close ? Xml.substr(start, close - start) : std::string();
}

std::string TqvtCTEUtils::GetValueTag(const std::string& aTag, const std::string& aTxt)
{
    if (aTag.empty() || aTag.back() != '>')
        return qvt::GetValueTag(aTag, aTxt);
    const std::string openTag = "<" + aTag;
    const size_t open = aTxt.find(openTag);
    const size_t close = aTxt.find("</" + aTag);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    const size_t start = open + openTag.size();
    return start < close ? aTxt.substr(start, close - start) : std::string();
}

std::string GetValueTagFilho(const std::string& aTagPai, const std::string& aTagFilho, const std::string& Xml)
{
    return GetValueTag(aTagFilho, GetValueTag(aTagPai, Xml));
}

std::string ObterNotaID(const std::string& Xml)
{
    static const std::string idAttribute = "Id=\"CTe";
    const size_t pos = Xml.find(idAttribute);
    if (pos == std::string::npos)
        throw EqvtCteObterNotaIDException(
            "Não foi possível encontrar o ID da Nota, formato do ID no arquivo não está correto");
    return Utf8Copy(std::string_view(Xml).substr(pos + idAttribute.size()), 1, 44);
}

bool TqvtCTEUtils::CompareDigValLogsCTe(const std::string& aXmlEnvio, const std::string& aXmlInfProt)
{
    return GetValueTag("DigestValue", aXmlEnvio) == GetValueTag("digVal", aXmlInfProt);
}

// ==== Escaping =======================================================================================

namespace {

std::string ReplaceInOrder(std::string s, std::initializer_list<std::pair<const char*, const char*>> steps)
{
    for (const auto& [from, to] : steps)
        s = StringReplaceAll(s, from, to);
    return s;
}

} // namespace

std::string Cte_EscapeXml(const std::string& s)
{
    return ReplaceInOrder(s, {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}});
}

std::string Cte_UnEscapeXml(const std::string& s)
{
    return ReplaceInOrder(s, {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}});
}

std::string Cte_FixEscape(const std::string& s)
{
    return ReplaceInOrder(s, {{"&amp;apos;", "&apos;"},
                              {"&amp;quot;", "&quot;"},
                              {"&amp;lt;", "&lt;"},
                              {"&amp;gt;", "&gt;"},
                              {"&amp;amp;", "&amp;"}});
}

std::string Cte_ExtractEscapedContent(std::string& s)
{
    const size_t first = s.find("&lt;");
    if (first == std::string::npos)
        return {};
    const size_t end = s.find('<', first);
    s = s.substr(first, end == std::string::npos ? std::string::npos : end - first);
    return Cte_UnEscapeXml(s);
}

// ==== Accents and date-time ==========================================================================

void RemoveAcentosNoTexto(std::string& s)
{
    static const std::vector<char32_t> accented =
        Utf8Decode("áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª");
    static const std::string plain = "aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONCoa";
    // A letter never grows (a replaced one shrinks to one byte), so the text
    // is rewritten over itself, behind where it is read.
    size_t out = 0;
    for (size_t pos = 0; pos < s.size();) {
        // Plain ASCII has nothing to replace: it moves a run at a time, since
        // whole batches pass through here.
        const size_t ascii = static_cast<size_t>(
            std::find_if(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
            s.begin());
        if (out != pos)
            std::memmove(s.data() + out, s.data() + pos, ascii - pos);
        out += ascii - pos;
        pos = ascii;
        if (pos >= s.size())
            break;
        const std::string_view cp = CodePointAt(s, pos);
        const std::vector<char32_t> decoded = cp.size() > 1 ? Utf8Decode(cp) : std::vector<char32_t>{};
        size_t index = accented.size();
        if (decoded.size() == 1)
            for (index = 0; index < accented.size() && accented[index] != decoded[0]; ++index) {
            }
        if (index < accented.size()) {
            s[out++] = plain[index];
        } else {
            std::memmove(s.data() + out, cp.data(), cp.size());
            out += cp.size();
        }
        pos += cp.size();
    }
    s.resize(out);
}

std::string RemoveAcentos(const std::string& s)
{
    std::string result = s;
    RemoveAcentosNoTexto(result);
    return result;
}

TDateTime XsdDateTime_To_TDateTime(const std::string& s) { return XsdDateTime_To_TDateTime(s, ""); }

TDateTime XsdDateTime_To_TDateTime(const std::string& s, const std::string& aOrigem)
{
    if (s.empty())
        throw EqvtCTeCheckParams("Data esta vazia!" + aOrigem);
    // The sign of a negative year is dropped, not honoured.
    DigitRunReader reader(s.front() == '-' ? std::string_view(s).substr(1) : std::string_view(s));
    const int year = reader.Next();
    const int month = reader.Next();
    const int day = reader.Next();
    const int hour = reader.Next();
    const int minute = reader.Next();
    const bool hasFraction = reader.RestHolds('.');
    const int second = reader.Next();
    const int millisecond = hasFraction ? reader.NextFraction() : 0;
    // Anything left (a zone such as Z or -03:00) is ignored: the value is the local clock reading.
    TDateTime result = 0;
    if (reader.Overflowed() || !TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result))
        throw EqvtCTeException(kXsdDateTimeFormat + aOrigem);
    return result;
}

// ==== Paths and folders ===============================================================================

void FixSlash(std::string& s)
{
    if (!s.empty() && s.back() != '/' && s.back() != '\\')
        s += '/';
}

std::string CaminhoProcurado(const std::string& aNome)
{
    // Text longer than any path names no file (it is text given in place of
    // a name); a path is shown whole but escaped, since the name may come
    // from outside.
    if (aNome.size() > PATH_MAX)
        return {};
    std::string caminho;
    try {
        caminho = AbsoluteFromStartup(aNome);
    } catch (const Exception&) {
        return {};
    }
    return caminho == aNome ? std::string() : Format(" (procurado em \"%s\")", {EscapeControlCharacters(caminho)});
}

std::string GetActualDir()
{
    const std::string folder = StartupFolder();
    if (!TqvtCTEUtils::qvtDirectoryExists(folder))
        throw EqvtCTeDirNotFoundException(Format("Não foi possível encontrar o Diretório Atual: %s", {folder}));
    return folder;
}

std::string TqvtCTEUtils::GetActualDir()
{
    const std::string folder = StartupFolder();
    if (!qvtDirectoryExists(folder))
        throw EqvtCTeDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + folder);
    return folder;
}

bool TqvtCTEUtils::qvtDirectoryExists(const std::string& aDirectoryPath)
{
    if (aDirectoryPath.empty())
        return false;
    const std::string path = AbsoluteFromStartup(aDirectoryPath);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return !MeansMissing(errno);
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A link counts only when its target folder can actually be opened.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return S_ISDIR(info.st_mode);
}

std::string TqvtCTEUtils::ExpandPath(const std::string& aPath)
{
    return MapPath(aPath);
}

std::string TqvtCTEUtils::ExpandPathFull(const std::string& aPath)
{
    if (aPath.empty())
        return {};
    const std::string mapped = MapPath(aPath);
    return FileExists(mapped) || DirectoryExists(mapped) ? mapped : aPath;
}

std::string TqvtCTEUtils::GetDiretoriosEspeciais(int aFolder)
{
    switch (aFolder) {
    case 0: return XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents");
    case 1: return PrivateDataFolder();
    case 2: return XdgBaseFolder("XDG_DATA_HOME", ".local/share");
    case 3: return WithoutTrailingSlash(QVT_INSTALL_PREFIX);
    case 4: return XdgUserFolder("XDG_PUBLICSHARE_DIR", "Public");
    default:
        throw EqvtCTeException(Format("Valor inesperado %s. Utilize: %s", {std::to_string(aFolder), "0,1,2,3 ou 4"}));
    }
}

std::string TqvtCTEUtils::PastaTemporariaPrivada()
{
    // A shared folder: anyone could have made the name first, to read or
    // replace what is put there.
    const std::string folder = SystemTempFolder() + "/qvtcte-" + std::to_string(::geteuid());
    const std::string problem = MakeOwnPrivateFolder(folder);
    if (!problem.empty())
        throw EqvtCTeDirNotFoundException(Format("Não foi possível criar a pasta temporária em %s: %s", {folder, problem}));
    return folder;
}

// ==== Files =============================================================================================

bool TqvtCTEUtils::IsFileInUse(const std::string& s)
{
    if (s.empty())
        return false;
    const std::string path = AbsoluteFromStartup(s);
    // Opened only to read, and without waiting (a pipe would wait for a
    // writer): a file this process may not write, or not even read, is not
    // in use by anyone, and reading it tells at once what is wrong with it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Writers that hold the file take an exclusive advisory lock on it. Only
    // a lock held elsewhere counts: where the file system cannot lock a file
    // opened to read (NFS), the file is read.
    const bool held = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string TqvtCTEUtils::LoadFromFile(const std::string& aFileName, size_t aMaxBytes)
{
    const std::string path = AbsoluteFromStartup(aFileName);
    const unsigned timeout = LoadFromFileTimeout();
    const unsigned long long deadline = TickCount() + timeout;
    while (IsFileInUse(path)) {
        // A file that stays in use must not hang the operation forever.
        if (TickCount() >= deadline)
            throw EqvtCTeException(Format("O arquivo \"%s\" continua em uso por outro processo após %d ms de espera.", {path, timeout}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ReadTextFile(path, aMaxBytes);
}

void TqvtCTEUtils::SaveToFile(const std::string& aString, const std::string& aFileName)
{
    if (aFileName.empty())
        return;
    WriteFileBytes(AbsoluteFromStartup(aFileName), aString);
}

unsigned TqvtCTEUtils::LoadFromFileTimeout()
{
    return LoadTimeout().load();
}

void TqvtCTEUtils::SetLoadFromFileTimeout(unsigned milliseconds)
{
    LoadTimeout().store(milliseconds);
}

// ==== String classes ======================================================================================

void TqvtStringStream::Write(const std::string& bytes)
{
    const size_t overwritten = std::min(bytes.size(), data_.size() - position_);
    data_.replace(position_, overwritten, bytes);
    position_ += bytes.size();
}

void TqvtStringStream::Add(const std::string& aString)
{
    Write(aString + "\r");
    ++fCount_;
}

std::string TqvtStringStream::GetItems(int index) const
{
    if (index < 0)
        return {};
    size_t start = 0;
    for (int item = 0;; ++item) {
        const size_t end = data_.find('\r', start);
        if (end == std::string::npos)
            return {};
        if (item == index)
            return data_.substr(start, end - start);
        start = end + 1;
    }
}

void TqvtStringStream::LoadFromFile(const std::string& FileName)
{
    Write(ReadFileBytes(AbsoluteFromStartup(FileName)));
}

int TqvtStringParse::GetCount() const
{
    if (fDelimiter_.empty())
        return 0;
    int count = 0;
    for (size_t pos = fText_.find(fDelimiter_); pos != std::string::npos; pos = fText_.find(fDelimiter_, pos + 1))
        ++count;
    return count;
}

void TqvtStringParse::SetText(const std::string& value)
{
    fText_ = value;
    if (LastCodePoint(value) != fDelimiter_)
        fText_ += fDelimiter_;
}

std::string TqvtStringParse::Parsing(const std::string& aDelimiter, const std::string& aText, int aPosicao) const
{
    if (aPosicao <= 0 || aDelimiter.empty())
        return {};
    std::string text = aText;
    if (LastCodePoint(text) != aDelimiter)
        text += aDelimiter;
    const size_t skip = CodePointAt(aDelimiter, 0).size();
    std::string field;
    for (int i = 0; i < aPosicao; ++i) {
        const size_t pos = text.find(aDelimiter);
        if (pos == std::string::npos)
            return {};
        field = text.substr(0, pos);
        text.erase(0, pos + skip);
    }
    return field;
}

std::string TqvtStringParse::GetItem(int aPosicao) const
{
    return fText_.empty() ? std::string() : Parsing(fDelimiter_, fText_, aPosicao);
}

} // namespace qvt
