#pragma once
// TqvtCTeDataSet: the component through which a host enters CT-e documents
// as data and turns them into the enviCTe batch.
//
// It holds one schema-built dataset set for the batch itself (the enviCTe
// root, the CT-e rows and all their details) and, from layout 1.04 on, one
// set per transport modal whose root rows are tied to their CT-e through a
// "HANDLE_CTe" field. Moving through the CT-e rows filters every modal set on
// the current CT-e, so each set shows the modal data of that CT-e only.
//
// Input: TX2 text (a header, then command lines that append and post rows
// and field lines name=value) or CT-e XML. Output: LoteCTe, the batch XML
// with its access keys completed and each CT-e's single filled modal put
// into its infModal element.

#include "dataentry/qvtXsdDatasetCTe.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Component.h"

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvt {

/// Editing state: nothing open, a CT-e being appended, the batch being edited.
enum TqvtCteDataSetState { cteBrowse, cteAppend, cteEdit };

class TqvtCTeDataSet : public TComponent {
public:
    /// Operation codes of the TX2 command table.
    static constexpr int OP_INCLUIR = 10;
    static constexpr int OP_SALVAR = 20;

    /// One row of the TX2 command table.
    struct TqvtComandoTx2 {
        std::string Comando;     ///< the command word as the TX2 text writes it
        std::string XsdDsName;   ///< principal dataset of the set holding the target
        std::string DatasetName; ///< the target, as handed to Parte
        int Operacao;            ///< OP_INCLUIR or OP_SALVAR
    };

    /// Nothing built; section "XMLENVIO", layout "3.00".
    explicit TqvtCTeDataSet(TComponent* owner);
    /// Stores the mapping file and section as given, then CreateDataSets.
    TqvtCTeDataSet(TComponent* owner, const std::string& AMappingFile, const std::string& AConfigSection);
    /// As above with the layout version, checked first (an unsupported text
    /// raises EqvtCTeVersaoManualException).
    TqvtCTeDataSet(TComponent* owner, const std::string& AMappingFile, const std::string& AConfigSection,
                   const std::string& aVersao);
    ~TqvtCTeDataSet() override;
    std::string ClassName() const override { return "TqvtCTeDataSet"; }

    // --- settings ---------------------------------------------------------
    virtual std::string GetConfigSection() const { return configSection_; }
    virtual std::string GetMappingFileName() const { return mappingFileName_; }
    virtual void SetConfigSection(const std::string& value) { configSection_ = value; }
    /// An existing file is stored as given; otherwise the same file name in
    /// "Esquemas\<Versao>\" under the start-up folder when it exists there;
    /// otherwise the value as given.
    virtual void SetMappingFileName(const std::string& value);
    virtual std::string GetIdLote() const { return idLote_; }
    virtual std::string GetVersao() const { return versao_; }
    virtual void SetIdLote(const std::string& value) { idLote_ = value; }
    /// Stored unchecked; the first operation that needs it converts it.
    virtual void SetVersao(const std::string& value) { versao_ = value; }
    const std::string& DiretorioLogErro() const { return diretorioLogErro_; }
    /// Empty is ignored; otherwise the folder is mapped, created when
    /// missing and stored (ending in "/").
    void SetDiretorioLogErro(const std::string& value);

    std::string ConfigSection() const { return GetConfigSection(); }
    std::string MappingFileName() const { return GetMappingFileName(); }
    std::string IdLote() const { return GetIdLote(); }
    std::string Versao() const { return GetVersao(); }
    TqvtCteDataSetState State() const { return state_; }

    // --- building and editing ---------------------------------------------
    /// Raises EqvtCTeDataSetError while the datasets are not built.
    virtual void CheckDataSets() const;
    /// Builds (or rebuilds, freeing the earlier ones) every set and the
    /// command table.
    virtual void CreateDataSets();
    virtual void Incluir();
    virtual void Editar();
    virtual void Salvar();
    virtual void Cancelar();
    virtual void IncluirParte(const std::string& ANomeParte);
    virtual void EditarParte(const std::string& ANomeParte);
    virtual void SalvarParte(const std::string& ANomeParte);
    /// The handler of a dataset: "set.dataset" or a dataset name searched
    /// over every set.
    virtual TqvtCTeXsdClientDatasetHandler* Parte(const std::string& ANomeParte);
    /// The field of that name in any dataset of any set, its dataset opened
    /// for writing according to the editing state.
    virtual TQvtXSDCustomField* Campo(const std::string& ANome);
    virtual bool CampoExiste(const std::string& ANome);
    /// The batch XML.
    virtual std::string LoteCTe();
    virtual void LoadFromTX2(const std::string& ATX2FilePath);
    virtual void LoadFromTX2Content(const std::string& aTx2Content);
    /// Fills the datasets from CT-e XML: a file name or the text itself.
    void LoadFromXML(const std::string& aXML);
    virtual void First();
    virtual void Last();
    virtual void Next();
    virtual void Prior();
    virtual bool Eof();
    virtual int Count();
    virtual void EmptyDataSets();

    // --- the built sets ---------------------------------------------------
    /// The main set; null before CreateDataSets.
    TqvtXSDDatasetCTe* XsdDataSet() const { return xsdDataSet_; }
    /// The sets in creation order: main, then the modal sets.
    const std::vector<TqvtXSDDatasetCTe*>& XsdDsList() const { return xsdDsList_; }
    const std::vector<TqvtComandoTx2>& ComandosTx2() const { return comandosTx2_; }
    /// The set of a modal name (ASCII case ignored; null while it does not
    /// exist) or the main set for "enviCTe"; raises EqvtCTeDataSetError for
    /// any other name.
    virtual TqvtXSDDatasetCTe* ObterXsdDs(const std::string& aName) const;
    /// First dataset of that name over the sets in list order, or null.
    virtual TQvtXSDClientDataSetCTe* BuscarParte(const std::string& aName) const;

protected:
    virtual void LoadFromTx2vm104a(const std::string& aTx2Content);
    virtual TQvtXSDClientDataSetCTe* DatasetCTe() const;
    virtual TQvtXSDClientDataSetCTe* DatasetInfCteNorm() const;
    virtual TQvtXSDClientDataSetCTe* DatasetCteRodo() const;
    virtual TQvtXSDClientDataSetCTe* DatasetCteVeicProp() const;
    virtual TQvtXSDClientDataSetCTe* DatasetCteFerrov() const;
    virtual void DoBeforeCreateNewDataSet(TQvtXSDClientDataSetCTe* aDataSet);
    virtual void DoBeforeCreateNewDataSetModais(TQvtXSDClientDataSetCTe* aDataSet);
    virtual void DoAfterInsertCTe(TDataSet& aDataSet);
    virtual void DoAfterScrollCTe(TDataSet& aDataSet);

    TVersaoManualCTe VersaoManual() const { return TqvtCTEUtils::StrToVersaoManual(versao_); }
    /// The modal sets in modal order (rodo ... multimodal); null where not built.
    std::array<TqvtXSDDatasetCTe*, 6> ModalSets() const;

private:
    struct IndexedField {
        TField* field;
        TQvtXSDCustomField* xsd; ///< null for a field of another class
    };

    void FreeDataSets();
    TqvtXSDDatasetCTe* NewSet(const std::string& section, const std::string& mappingFile,
                              TqvtCTeXsdDataSetNotifyEvent beforeCreate);
    void AddPartCommands(TqvtXSDDatasetCTe* set);
    void AddComando(const std::string& comando, const std::string& xsdDsName, const std::string& datasetName,
                    int operacao);
    void ReadMappingCommands();
    const TqvtComandoTx2* FindComando(const std::string& comando) const;
    void ExecutarComando(const std::string& comando, int lineNumber);
    /// Appends a row to the handler's dataset; one whose row is still open
    /// (inserting or editing) is refused, naming the dataset and the TX2
    /// line (`lineNumber`, 0 for a call): appending would do nothing, and
    /// the next values would overwrite the open row. A modal set's root row
    /// is the CT-e's own, appended with it: asking for it again changes nothing.
    void IncluirLinha(TqvtCTeXsdClientDatasetHandler* handler, int lineNumber);
    bool IsModalRoot(const TDataSet* dataSet) const;
    /// Saves the handler's row, and first what is still open below it: the
    /// rows of its details, deepest first, and, for a CT-e, those below its
    /// modal rows (the modal root rows themselves stay open for the CT-e's
    /// modal until the next CT-e). What was written is posted, a row
    /// nobody wrote to dropped, as a move of the cursor does.
    void SalvarLinha(TqvtCTeXsdClientDatasetHandler* handler);
    /// Where a value came from, for a message that refuses it: the field,
    /// and the TX2 line that wrote it (or the line that opened its row).
    std::string OrigemDoValor(const TField* field) const;
    /// Notes the TX2 line of `onde` (a dataset or a field) in the current
    /// row of `dataSet`; LinhaAnotada gives it back, 0 when none was noted.
    void AnotarLinha(const void* onde, const TDataSet* dataSet, int lineNumber);
    int LinhaAnotada(const void* onde, const TDataSet* dataSet) const;
    void CompletarLote();
    TQvtXSDClientDataSetCTe* DatasetEnviCTe() const;
    /// What DatasetCTe returns, or null instead of its error.
    TQvtXSDClientDataSetCTe* FindDatasetCTe() const;
    TqvtCTeXsdClientDatasetHandler* HandlerCTe();
    const IndexedField* FindFieldAnywhere(const std::string& aNome);

    // batch builder steps, on the current CT-e row
    void GerarChaveAcesso(TQvtXSDClientDataSetCTe* cte);
    void PreencherVazios(TQvtXSDClientDataSetCTe* cte, TQvtXSDClientDataSetCTe* emiDocAnt,
                         TQvtXSDClientDataSetCTe* occ, TQvtXSDClientDataSetCTe* veic,
                         TQvtXSDClientDataSetCTe* ferroEnv);
    std::string MontarLote(TQvtXSDClientDataSetCTe* cte);

    std::string configSection_ = "XMLENVIO";
    std::string mappingFileName_;
    std::string versao_ = "3.00";
    std::string idLote_;
    TqvtCteDataSetState state_ = cteBrowse;
    TqvtXSDDatasetCTe* xsdDataSet_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsRodo_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsAereo_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsAquav_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsFerrov_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsDuto_ = nullptr;
    TqvtXSDDatasetCTe* xsdDsMultimodal_ = nullptr;
    std::vector<TqvtXSDDatasetCTe*> xsdDsList_;
    // The command table, with an index of the first row of each command word
    // (lower case): a TX2 text of a full batch looks up a command per line.
    std::vector<TqvtComandoTx2> comandosTx2_;
    std::unordered_map<std::string, size_t> comandoIndex_;
    // First field of each name (lower case) over every set, with its XSD
    // field class when it has one; built on first use after the sets are
    // built, since the fields never change afterwards.
    std::unordered_map<std::string, IndexedField> fieldIndex_;
    // The lines of the TX2 text last read: the line that opened each row
    // (keyed by its dataset and handle) and the line of each value (keyed by
    // its field and its row's handle). Messages about a row or a value
    // name them; cleared when a text is read and when the sets are rebuilt.
    struct ChaveLinha {
        const void* onde;
        int handle;
        bool operator==(const ChaveLinha& other) const { return onde == other.onde && handle == other.handle; }
    };
    struct HashChaveLinha {
        size_t operator()(const ChaveLinha& key) const
        {
            return std::hash<const void*>()(key.onde) * 31 + std::hash<int>()(key.handle);
        }
    };
    std::unordered_map<ChaveLinha, int, HashChaveLinha> linhasTx2_;
    std::string diretorioLogErro_;
};

} // namespace qvt
