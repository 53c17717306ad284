#pragma once
// Shared CT-e helpers: the layout versions, operating modes and their text
// forms, the constant tables, the access key and its check digit, the
// contingency barcode, and the small text, path and file helpers that every
// other unit uses. TqvtCTEUtils holds no state; its functions are static.
//
// Text is UTF-8. Where a helper counts characters (padding, positions,
// lengths) it counts code points.
//
// Paths: configured paths are written for the original desktop platform and
// are mapped by qvt::MapPath ("\" becomes "/", a leading "\" or a relative path
// hangs off the start-up folder). Folders handed out end in "/", because
// callers append file names to them directly.

#include "foundations/qvtCTeType.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/TextFile.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace qvt {

/// Layout version of the national CT-e manual; vm100 has no text form.
enum TVersaoManualCTe { vm100, vm103, vm104, vm200, vm200a, vm300, vm300a };

/// Operating mode: normal, FSDA, SVC or EPEC contingency.
enum TModoOperacao { moNormal, moFSDA, moSVC, moEPEC };

/// Whether the service-taker file is found through a receipt number or an access key.
enum TTipoGeracaoXMLTomador { tgxRecibo, tgxChave };

/// A service-taker document was written: its file name and XML.
using TOnGenerateXMLTomadorServico = std::function<void(const std::string& aFileName, const std::string& aXML)>;
/// A recipient cancellation document was written: its file name and XML.
using TOnXmlcanDestinatarioEvent = std::function<void(const std::string& aFileName, const std::string& aXML)>;
/// A recipient event document was written: its file name and XML.
using TOnXmlEveDestinatarioEvent = std::function<void(const std::string& aFileName, const std::string& aXML)>;

/// Text forms of vm103 .. vm300a, in ordinal order.
inline const std::array<std::string, 6> VERSOES_SUPORTADAS = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
/// Mode names; the order is not the ordinal order of TModoOperacao.
inline const std::array<std::string, 4> MODO_OPERACAO_SUPORTADOS = {"NORMAL", "SVC", "FSDA", "EPEC"};
/// Modal names, which also name the per-modal datasets and groups.
inline const std::array<std::string, 6> MODAIS_SUPORTADOS = {"rodo", "aereo", "aquav", "ferrov", "duto", "multimodal"};
/// State abbreviation "=" two-digit state code.
inline const std::array<std::string, 27> UFS_CODIGOS = {
    "AC=12", "AL=27", "AP=16", "AM=13", "BA=29", "CE=23", "DF=53", "ES=32", "GO=52",
    "MA=21", "MT=51", "MS=50", "MG=31", "PA=15", "PB=25", "PR=41", "PE=26", "PI=22",
    "RJ=33", "RN=24", "RS=43", "RO=11", "RR=14", "SC=42", "SP=35", "SE=28", "TO=17"};

class TqvtCTEUtils {
public:
    TqvtCTEUtils() = delete;

    // ---- Conversions -------------------------------------------------------

    /// The version text; vm100 gives "".
    static std::string VersaoManualToStr(TVersaoManualCTe aVersao);
    /// Exact, case-sensitive; raises EqvtCTeVersaoManualException for any other text.
    static TVersaoManualCTe StrToVersaoManual(const std::string& aVersao);
    /// "NORMAL", "FSDA", "SVC" or "EPEC".
    static std::string ModoOperacaoToStr(TModoOperacao aModoOp);
    /// Exact, case-sensitive, by name; raises EqvtCTeModoOperacaoException otherwise.
    /// (The free StrToModoOperacao is the lenient one.)
    static TModoOperacao StrToModoOperacao(const std::string& aModoOp);
    /// Suffix of the service-taker event files: "epec", "cce", "mult", "desa", "cent", "canccent".
    static std::string TipoEventoToStr(TEventoKind aTpEvento);
    /// Event code (110110, 110160, 110180, 110181, 610110) to its kind; any
    /// other code, the EPEC one included, gives ekEPEC.
    static TEventoKind TpEventoToKind(int aTpEvento);
    /// Short ("cancent") or long ("CancelamentoComprovanteEntrega") name of an
    /// event code; "" for an unknown code.
    static std::string TpEventoToStr(int aTpEvento, bool aAbreviado);

    // ---- Access key, check digit and contingency barcode -------------------

    /// aTexto with "0" put in front up to aQtde characters; a longer text is kept whole.
    static std::string Czro(const std::string& aTexto, int aQtde);
    /// True when the text is not empty and every character is numeric in the
    /// Unicode sense (decimal digits of any script, letter and other numbers).
    static bool PossuiSomenteNros(const std::string& aTexto);
    /// True for an access key in the only form that may name a file or go
    /// into a request: exactly 44 ASCII digits.
    static bool EhChaveAcesso(const std::string& aTexto);
    /// True for an access key that is whole: 44 ASCII digits, the last the
    /// check digit (DigVerificador, base 9) of the 43 before it.
    static bool EhChaveAcessoValida(const std::string& aTexto);
    /// Modulus-11 check digit of the digits in aValor with weights 2..aBase
    /// from the right; with aResto the remainder ("0".."10") instead. A
    /// character that is not a decimal digit raises EConvertError.
    static std::string DigVerificador(const std::string& aValor, int aBase, bool aResto);
    /// The 44-digit access key (current layout, with the emission-type digit).
    /// aDtEmissao must be "YYYY-MM-DD". Raises EqvtCTeCheckParams.
    static std::string CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                    const std::string& aModelo, const std::string& aSerie,
                                    const std::string& aNRCTe, const std::string& aTipoEmissao,
                                    const std::string& aCodigo);
    /// The older layout: no emission-type digit, a nine-digit code; the date
    /// parts are read as text (characters 3-4 and 6-7).
    static std::string CalculaChave(const std::string& aUF, const std::string& aDtEmissao, const std::string& aCNPJ,
                                    const std::string& aModelo, const std::string& aSerie,
                                    const std::string& aNRCTe, const std::string& aCodigo);
    /// The 36-digit additional barcode of a contingency DACTE. Raises EqvtCTeCheckParams.
    static std::string CalcularCodigoBarrasAdic(const std::string& aCUF, const std::string& aTpEmis,
                                                const std::string& aCNPJ, const std::string& aVCT,
                                                const std::string& aICMSp, const std::string& aICMSs,
                                                const std::string& aDD);

    // ---- Text ---------------------------------------------------------------

    /// Like the free GetValueTag; aTag may also end in ">" ("cStat>"), and
    /// then the content starts right after the exact opening tag "<cStat>".
    static std::string GetValueTag(const std::string& aTag, const std::string& aTxt);
    /// True when the DigestValue of the signed CT-e equals the digVal of its protocol.
    static bool CompareDigValLogsCTe(const std::string& aXmlEnvio, const std::string& aXmlInfProt);

    // ---- Paths and folders --------------------------------------------------

    /// The start-up folder, ending in "/", read anew at each call; raises
    /// EqvtCTeDirNotFoundException when it does not exist.
    static std::string GetActualDir();
    /// True when the path names a folder (links followed). A path that cannot
    /// be looked at for want of permission counts as existing; one that is
    /// missing or not a valid name does not.
    static bool qvtDirectoryExists(const std::string& aDirectoryPath);
    /// A configured path mapped onto this system (qvt::MapPath): empty stays
    /// empty, relative and "\"-led paths hang off the start-up folder, an
    /// existing folder ends in "/". Creates nothing.
    static std::string ExpandPath(const std::string& aPath);
    /// The start-up folder + aPath when that exists (a folder ending in "/"),
    /// else aPath itself, with "/" added when it is an existing folder.
    static std::string ExpandPathFull(const std::string& aPath);
    /// 0 the user's documents folder, 1 the user's private data folder
    /// ($XDG_CACHE_HOME/qvtcte, created with mode 0700), 2 $XDG_DATA_HOME,
    /// 3 the library's install prefix, 4 the user's shared (public) folder;
    /// without a trailing "/", "" when it cannot be told. Any other value
    /// raises EqvtCTeException.
    static std::string GetDiretoriosEspeciais(int aFolder);
    /// The default temporary folder: "qvtcte-<user id>" in the system's
    /// temporary folder ($TMPDIR when it is an absolute path, else /tmp),
    /// never under the home folder (a service account may have none). Made
    /// for the user alone (0700) and tightened when found open to others;
    /// without a trailing "/". A folder of that name that is not the user's
    /// own folder (another user's, a link), one in a folder that others may
    /// write and that lacks the sticky bit (they could swap it for a link),
    /// or one that cannot be made raises EqvtCTeDirNotFoundException naming
    /// it and the reason.
    static std::string PastaTemporariaPrivada();

    // ---- Files --------------------------------------------------------------

    /// True while another open file holds a lock on the file (a writer busy
    /// with it); false when it is free, missing, not a regular file or not
    /// readable by this process: only a held file is worth waiting for.
    static bool IsFileInUse(const std::string& s);
    /// The whole file as text (UTF-8, Windows-1252 when not valid UTF-8),
    /// once no one holds it; gives up with EqvtCTeException after
    /// LoadFromFileTimeout(). Read by ReadRegularFileBytes within aMaxBytes:
    /// a missing or unreadable file raises EFOpenError at once, naming the
    /// reason; a device, a pipe or a larger file EInOutError.
    static std::string LoadFromFile(const std::string& aFileName, size_t aMaxBytes = kMaxTextFileBytes);
    /// Writes aString to the file as UTF-8; an empty name does nothing.
    static void SaveToFile(const std::string& aString, const std::string& aFileName);

    /// How long LoadFromFile waits for a file in use, in milliseconds (default 10000).
    static unsigned LoadFromFileTimeout();
    static void SetLoadFromFileTimeout(unsigned milliseconds);
};

/// The lenient reading of the mode kept in the configuration: any case of
/// "NORMAL", "FSDA", "SVC", "EPEC"; anything else gives moNormal.
TModoOperacao StrToModoOperacao(const std::string& aModoOp);
/// The same texts as TqvtCTEUtils::ModoOperacaoToStr.
std::string ModoOperacaoToString(TModoOperacao aModoOp);

// ---- Tags and ids (plain, case-sensitive text search, no DOM) --------------

/// 1-based character position of the first Sub in S, 0 when absent.
size_t PosStr(const std::string& Sub, const std::string& S);
/// The text between the first "<"+Tag and the first "</"+Tag+">", taken to
/// start right after "<"+Tag and one more character (the ">" of an opening
/// tag without attributes); "" when either tag is missing.
std::string GetValueTag(const std::string& Tag, const std::string& Xml);
/// GetValueTag of the child inside the GetValueTag text of the parent.
std::string GetValueTagFilho(const std::string& aTagPai, const std::string& aTagFilho, const std::string& Xml);
/// The 44 characters after the first `Id="CTe` (the access key of the first
/// CT-e); raises EqvtCteObterNotaIDException when there is none.
std::string ObterNotaID(const std::string& Xml);

// ---- Escaping ----------------------------------------------------------------

/// "&" first, then "<", ">", the double quote and the apostrophe, as entities.
std::string Cte_EscapeXml(const std::string& s);
/// The five entities back to their characters, "&amp;" first.
std::string Cte_UnEscapeXml(const std::string& s);
/// Undoes one level of double escaping ("&amp;lt;" to "&lt;" and so on).
std::string Cte_FixEscape(const std::string& s);
/// XML that travels escaped inside a reply: cuts s in place to run from its
/// first "&lt;" up to the next real "<" and returns that text unescaped; ""
/// (and s unchanged) when s holds no "&lt;".
std::string Cte_ExtractEscapedContent(std::string& s);

// ---- Accents, date-time, folders ------------------------------------------------

/// Portuguese accented letters, "º" and "ª" to their plain letters.
std::string RemoveAcentos(const std::string& s);
/// RemoveAcentos on s itself, without a copy of it.
void RemoveAcentosNoTexto(std::string& s);
/// Local date-time from an XML date or date-time text; the zone is ignored.
/// Raises EqvtCTeCheckParams for an empty text and EqvtCTeException for an
/// impossible date or time.
TDateTime XsdDateTime_To_TDateTime(const std::string& s);
/// The same, with `aOrigem` (where the text came from: a field, a line)
/// following the message of either refusal.
TDateTime XsdDateTime_To_TDateTime(const std::string& s, const std::string& aOrigem);
/// Appends "/" to a folder that does not end in a delimiter ("/" or "\");
/// the empty text stays empty.
void FixSlash(std::string& s);
/// The start-up folder, ending in "/"; raises EqvtCTeDirNotFoundException
/// when it does not exist.
std::string GetActualDir();
/// What follows a message about a file that was not found under the name
/// `aNome`: the path looked at, ` (procurado em "<start-up>/<aNome>")`,
/// when the name is relative (relative names are taken from the start-up
/// folder, not the current one), its control characters escaped; empty for
/// an absolute name and for text too long to be a path.
std::string CaminhoProcurado(const std::string& aNome);


// ---- String classes ----------------------------------------------------------

/// The class library's string list under the name the components use; it
/// loads and saves exactly as TStringList does.
class TqvtStringList : public TStringList {};

/// A byte stream of text items, each ended by one CR.
class TqvtStringStream {
public:
    TqvtStringStream() = default;
    explicit TqvtStringStream(std::string initial) : data_(std::move(initial)) {}

    /// Writes aString and a CR at the current position; counts one item.
    void Add(const std::string& aString);
    /// Items added since creation (loaded text is not counted).
    int Count() const { return fCount_; }
    /// The text of item `index` (from 0), items being the runs that end in a
    /// CR; "" when there is no such CR-ended item.
    std::string GetItems(int index) const;
    /// Writes the whole file's bytes at the current position.
    void LoadFromFile(const std::string& FileName);

    /// The stream's bytes and its current position.
    const std::string& DataString() const { return data_; }
    size_t Position() const { return position_; }
    void SetPosition(size_t position) { position_ = position < data_.size() ? position : data_.size(); }

private:
    void Write(const std::string& bytes);

    std::string data_;
    size_t position_ = 0;
    int fCount_ = 0;
};

/// Fields of a delimited text, counted from 1.
class TqvtStringParse {
public:
    TqvtStringParse() = default;

    const std::string& GetDelimiter() const { return fDelimiter_; }
    const std::string& GetText() const { return fText_; }
    /// Number of positions of the text at which the delimiter begins.
    int GetCount() const;
    void SetDemiliter(const std::string& value) { fDelimiter_ = value; }
    /// Stores value, ended by the delimiter when its last character is not
    /// the delimiter (the empty text becomes one delimiter; a delimiter of
    /// more than one character is always appended).
    void SetText(const std::string& value);
    /// Field aPosicao (from 1) of aText split at aDelimiter; "" when
    /// aPosicao is 0 or less or beyond the fields. After each field the text
    /// goes on after the delimiter's first character only, so the tail of a
    /// longer delimiter starts the next field.
    std::string Parsing(const std::string& aDelimiter, const std::string& aText, int aPosicao) const;
    /// Parsing with this object's delimiter and text; "" on an empty text.
    std::string GetItem(int aPosicao) const;

private:
    std::string fDelimiter_ = ";";
    std::string fText_;
};

} // namespace qvt
