#pragma once
// TqvtEventos: what every CT-e event adds to the base component: the state
// the event is addressed to, the layout version of the events, the service
// taker's folder, the event Id, the clean-up of a signed event and the schema
// folder of the layout version. The events component TqvtCTeEventos derives
// from it.

#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/DateTime.h"
#include "service/qvtCustomCTe.h"

#include <string>

namespace qvt {

class TqvtEventos : public TqvtCustomCTe {
public:
    using TqvtCustomCTe::TqvtCustomCTe;
    std::string ClassName() const override { return "TqvtEventos"; }

    /// The 27 states with their numbers ("SP=35"); the national environment is not among them.
    void LoadLocal() override;

    // Stored for the host; nothing in the library reads them.
    virtual TDateTime GetDataHoraEvento() const { return FDataHoraEvento_; }
    virtual void SetDataHoraEvento(TDateTime Value) { FDataHoraEvento_ = Value; }
    virtual int GetSeqEvento() const { return FSeqEvento_; }
    virtual void SetSeqEvento(int Value) { FSeqEvento_ = Value; }
    virtual std::string GetOrgao() const { return FOrgao_; }
    virtual void SetOrgao(const std::string& Value) { FOrgao_ = Value; }

    /// The state the events are addressed to ("SP"): it picks the template
    /// folder, the server-list section, cOrgao and the state number of the
    /// request. Stored unchecked (the main component checks its own state).
    virtual std::string GetUF() const { return FUF_; }
    virtual void SetUF(const std::string& Value) { FUF_ = Value; }
    std::string UF() const { return GetUF(); }

    /// The folder the service taker's event files go to, used as stored.
    const std::string& DiretorioXmlTomadorServico() const { return FDiretorioXmlTomadorServico_; }
    void SetDiretorioXmlTomadorServico(const std::string& Value) { FDiretorioXmlTomadorServico_ = Value; }
    /// Layout version of the events: template folder, version attribute,
    /// date-time rule and schema folder.
    TVersaoManualCTe VersaoManualCTe() const { return FVersaoManualCTe_; }
    void SetVersaoManualCTe(TVersaoManualCTe Value) { FVersaoManualCTe_ = Value; }

    /// "ID" + aTpEvento + aChaveCTe + the sequence on two digits (a
    /// one-digit sequence gets a "0" in front). A sequence that is not one or
    /// two digits raises EqvtCTeNumSeqEventoException.
    virtual std::string GerarIdEvento(const std::string& aChaveCTe, const std::string& aTpEvento,
                                      const std::string& aSeqEvento);
    /// A freshly signed event cleaned for sending: the double spaces of the
    /// signature values removed, the first bare <?xml version="1.0"?> and
    /// every CR LF dropped.
    virtual std::string LimparXMLAssinado(const std::string& aXml);
    /// The text with the double spaces inside KeyInfo and SignatureValue removed.
    virtual std::string RemoveEspacosAssinatura(const std::string& aXml);
    /// The CT-e namespace of the national layout.
    virtual std::string GetURIEsquema() const { return "http://www.portalfiscal.inf.br/cte"; }
    /// The schema folder of VersaoManualCTe, with a trailing "/".
    std::string DiretorioEsquemaComVersaoManual();

    /// Raises EqvtCTeNumSeqEventoException unless aSeqEvento is one or two digits.
    static void ChecarSequencia(const std::string& aSeqEvento);

protected:
    /// The correction letter's mapping file follows VersaoManualCTe, the layout of the events.
    std::string VersaoMapeamentoCCe() const override { return TqvtCTEUtils::VersaoManualToStr(VersaoManualCTe()); }

private:
    TDateTime FDataHoraEvento_ = 0;
    int FSeqEvento_ = 0;
    std::string FUF_;
    std::string FOrgao_;
    std::string FDiretorioXmlTomadorServico_;
    TVersaoManualCTe FVersaoManualCTe_ = vm300;
};

} // namespace qvt
