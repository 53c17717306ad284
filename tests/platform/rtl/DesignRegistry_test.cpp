// The designer's registry on plain components, as any unit of any layer uses
// it: pages and classes in registration order, all-or-nothing registration,
// factories with their owner, property editors found ignoring case, and the
// drop-down a designer makes of an editor.

#include "platform/rtl/DesignRegistry.h"

#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

// A minimal component with one string property, Cor, that the editor reads and writes; every class
// the tests register is built as a TPainel.
class TPainel : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TPainel"; }
    std::string Cor = "Azul";
};

// Pairs a class name with a factory that builds a TPainel under the given owner, whatever the name
// says.
TComponentClass Classe(const std::string& aNome)
{
    return {aNome, [](TComponent* aOwner) -> TComponent* { return new TPainel(aOwner); }};
}

// Gives "ClassName/BitmapName" per registration; the tests expect the bitmap name to be the class
// name in capitals, as in "TPainel/TPAINEL".
std::vector<std::string> Nomes(const std::vector<TComponentRegistration>& aRegistros)
{
    std::vector<std::string> nomes;
    for (const TComponentRegistration& registro : aRegistros)
        nomes.push_back(registro.ClassName + "/" + registro.BitmapName);
    return nomes;
}

/// Edits TPainel::Cor, offering the values it was made with.
class TEditorCor : public TPropertyEditor {
public:
    TEditorCor(std::vector<TComponent*> aSelecao, TPropertyAttributes aAtributos, std::vector<std::string> aValores)
        : TPropertyEditor(std::move(aSelecao)), atributos_(aAtributos), valores_(std::move(aValores))
    {
    }
    TPropertyAttributes GetAttributes() const override { return atributos_; }
    // Reads the first selected component only; the reference dynamic_cast throws std::bad_cast if
    // that component is not a TPainel.
    std::string GetValue() const override { return dynamic_cast<TPainel&>(*GetComponent(0)).Cor; }
    void GetValues(const std::function<void(const std::string&)>& Proc) const override
    {
        for (const std::string& valor : valores_)
            Proc(valor);
    }
    // Writes every selected component, so a multiple selection takes one value.
    void SetValue(const std::string& Value) override
    {
        for (int i = 0; i < PropCount(); ++i)
            dynamic_cast<TPainel&>(*GetComponent(i)).Cor = Value;
    }

private:
    TPropertyAttributes atributos_;
    std::vector<std::string> valores_;
};

TPropertyEditorFactory EditorCor(TPropertyAttributes aAtributos, std::vector<std::string> aValores)
{
    // The lambda captures attributes and values by copy, so each call builds a fresh editor over
    // the selection it receives.
    return [=](std::vector<TComponent*> aSelecao) {
        return std::make_unique<TEditorCor>(std::move(aSelecao), aAtributos, aValores);
    };
}

TEST(DesignRegistry, PagesAndClassesKeepTheOrderOfRegistration)
{
    TDesignRegistry registro;
    registro.RegisterComponents("Dados", {Classe("TPainel"), Classe("TGrade")});
    registro.RegisterComponents("Relatórios", {Classe("TFolha")});
    // A second call for "Dados" appends to the existing page instead of making a new one.
    registro.RegisterComponents("Dados", {Classe("TBotao")});

    EXPECT_EQ(registro.Pages(), (std::vector<std::string> {"Dados", "Relatórios"}));
    EXPECT_EQ(Nomes(registro.PageComponents("Dados")),
              (std::vector<std::string> {"TPainel/TPAINEL", "TGrade/TGRADE", "TBotao/TBOTAO"}));
    EXPECT_EQ(Nomes(registro.PageComponents("Relatórios")), (std::vector<std::string> {"TFolha/TFOLHA"}));
    EXPECT_TRUE(registro.PageComponents("dados").empty()); // page names are exact
    // Class lookup ignores case, while page names must match exactly.
    ASSERT_NE(registro.FindComponentClass("tgrade"), nullptr);
    EXPECT_EQ(registro.FindComponentClass("tgrade")->Page, "Dados");
}

TEST(DesignRegistry, AFaultyRegistrationRegistersNoneOfItsClasses)
{
    struct Caso {
        const char* nome;
        std::string pagina;
        std::vector<TComponentClass> classes;
    };
    // In most cases the faulty class comes after a valid TNovo, so TNovo must not stay registered
    // either; "registered before" clashes, regardless of case, with TPainel on another page.
    const std::vector<Caso> casos = {
        {"no page", "", {Classe("TNovo")}},
        {"no class name", "Dados", {Classe("TNovo"), Classe("")}},
        {"no factory", "Dados", {Classe("TNovo"), {"TSemFabrica", nullptr}}},
        {"twice in one call", "Dados", {Classe("TNovo"), Classe("tnovo")}},
        {"registered before", "Outra", {Classe("TNovo"), Classe("TPAINEL")}},
    };
    for (const Caso& caso : casos) {
        TDesignRegistry registro;
        registro.RegisterComponents("Dados", {Classe("TPainel")});
        EXPECT_THROW(registro.RegisterComponents(caso.pagina, caso.classes), EComponentError) << caso.nome;
        EXPECT_EQ(registro.FindComponentClass("TNovo"), nullptr) << caso.nome;
        EXPECT_EQ(registro.Pages(), (std::vector<std::string> {"Dados"})) << caso.nome;
        EXPECT_EQ(registro.PageComponents("Dados").size(), 1u) << caso.nome;
    }
}

TEST(DesignRegistry, AClassIsMadeWithItsOwnerWhoFreesIt)
{
    TDesignRegistry registro;
    registro.RegisterComponents("Dados", {Classe("TPainel")});
    TComponent dono(nullptr);
    // The class name is looked up regardless of case, and the new component is inserted in the
    // given owner, which frees it when it goes.
    TComponent* painel = registro.CreateComponent("tPaInEl", &dono);
    ASSERT_NE(dynamic_cast<TPainel*>(painel), nullptr);
    EXPECT_EQ(painel->Owner(), &dono);
    EXPECT_EQ(dono.ComponentCount(), 1);
    try {
        registro.CreateComponent("TNada", &dono);
        FAIL() << "an unknown class was made";
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "Class TNada not found");
    }
}

TEST(DesignRegistry, APropertyHasOneEditorTheLastRegistered)
{
    TDesignRegistry registro;
    // An empty property name or a null factory is refused.
    EXPECT_THROW(registro.RegisterPropertyEditor("string", "TPainel", "", EditorCor(0, {})), EComponentError);
    EXPECT_THROW(registro.RegisterPropertyEditor("string", "TPainel", "Cor", nullptr), EComponentError);
    registro.RegisterPropertyEditor("string", "TPainel", "Cor", EditorCor(0, {}));
    registro.RegisterPropertyEditor("string", "TPainel", "Nome", EditorCor(0, {}));
    // The same class and property again, in other case, replaces the earlier editor: the list
    // keeps two entries, the newest last and named as last written, "COR".
    registro.RegisterPropertyEditor("string", "tpainel", "COR", EditorCor(paValueList, {"Verde"}));
    ASSERT_EQ(registro.PropertyEditors().size(), 2u);
    EXPECT_EQ(registro.PropertyEditors()[0].PropertyName, "Nome");
    EXPECT_EQ(registro.PropertyEditors()[1].PropertyName, "COR");

    TPainel a(nullptr), b(nullptr);
    const auto editor = registro.CreatePropertyEditor("TPAINEL", "cor", {&a, &b});
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetAttributes(), static_cast<TPropertyAttributes>(paValueList));
    EXPECT_EQ(editor->GetValue(), "Azul");
    editor->SetValue("Verde");
    EXPECT_EQ(a.Cor, "Verde");
    EXPECT_EQ(b.Cor, "Verde");
    EXPECT_EQ(editor->GetComponent(1), &b);
    // Indexes outside 0 to PropCount() - 1 raise EListError; with two components selected, 2 and
    // -1 both fail.
    EXPECT_THROW(editor->GetComponent(2), EListError);
    EXPECT_THROW(editor->GetComponent(-1), EListError);
    // An unregistered property, or a class with no editors, gives nullptr rather than an
    // exception.
    EXPECT_EQ(registro.CreatePropertyEditor("TPainel", "Largura", {&a}), nullptr);
    EXPECT_EQ(registro.CreatePropertyEditor("TGrade", "Cor", {&a}), nullptr);
}

TEST(DesignRegistry, TheDropDownFollowsTheEditorsAttributes)
{
    const std::vector<std::string> valores = {"verde", "Azul", "amarelo", "Branco"};
    struct Caso {
        TPropertyAttributes atributos;
        std::vector<std::string> lista;
    };
    // Values are listed only with paValueList; paSortedList then sorts them regardless of case, as
    // the order "amarelo", "Azul", "Branco", "verde" shows.
    const std::vector<Caso> casos = {
        {0, {}},
        {paSortedList, {}}, // sorting alone offers nothing
        {paValueList, valores},
        {paValueList | paSortedList, {"amarelo", "Azul", "Branco", "verde"}},
    };
    TPainel painel(nullptr);
    for (const Caso& caso : casos) {
        const TEditorCor editor({&painel}, caso.atributos, valores);
        // DropDownValues is static and works from the editor alone, with no registry.
        EXPECT_EQ(TDesignRegistry::DropDownValues(editor), caso.lista) << caso.atributos;
    }
}

} // namespace
} // namespace qvt
