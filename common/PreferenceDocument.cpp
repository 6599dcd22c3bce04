/*
 * Turns the bytes of a preferences file into profile contexts and writes changed contexts back
 * into the same XML. Both directions decode the bytes to UTF-8, parse them with rapidxml and walk
 * the root's child elements, using the shared key table to move values between attributes and
 * context members. The parsed nodes point into the decoded text, so that string has to outlive the
 * document and stay unmodified while the nodes are in use. An update edits the parsed tree and
 * prints it whole, so unknown attributes survive, while comments and the declaration, which the
 * default parse drops, do not.
 */
#include "PreferenceDocument.h"

#include <rapidxml.hpp>
#include <rapidxml_print.hpp>

#include <iterator>

#include "PreferenceKeys.h"
#include "WideXmlText.h"
#include "kova/platform/TextCodec.h"

namespace kova::prefs {

namespace {

using Context::CKovaContext;
using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

bool fail(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

bool isMarkupSpace(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

// The file's 16-bit units as UTF-8 text for the parser, from the first "<" on: a
// byte-order mark is skipped, and so are white space and units of 256 and above
// before the first "<".
bool decodeText(std::string_view bytes, std::string& text, std::string* error)
{
    const std::u16string units = xmltext::WideTextFromBytes(bytes);
    std::u16string_view rest = xmltext::WithoutByteOrderMark(units);
    while (!rest.empty() && (isMarkupSpace(rest.front()) || rest.front() >= 0x100)) rest.remove_prefix(1);
    if (rest.empty()) {
        // Taken in pairs, 8-bit text such as "<a" makes units of 0x100 or more, all skipped above.
        // A "<" among the raw bytes with nothing left over therefore points to the wrong encoding,
        // not to missing XML.
        if (bytes.find('<') != std::string_view::npos) return fail(error, "The preferences file is not UTF-16 text.");
        return fail(error, "The preferences file is not XML: expected <.");
    }
    // rapidxml descends into nested elements by recursion, so the depth is limited before it sees
    // the text; otherwise a deep file could exhaust the stack.
    if (xmltext::NestsTooDeep(rest)) return fail(error, "The preferences file nests elements too deeply.");
    text = xmltext::UnitsToParserText(rest);
    return true;
}

bool parse(std::string_view bytes, std::string& text, Document& document, Node*& root, std::string* error)
{
    if (!decodeText(bytes, text, error)) return false;
    try {
        // The parser writes into this buffer, expanding references and ending strings in place,
        // and its nodes keep pointers into it. It reports bad syntax by throwing, which becomes an
        // ordinary false here.
        document.parse<rapidxml::parse_default>(text.data());
    } catch (const rapidxml::parse_error& e) {
        return fail(error, std::string("The preferences file is not XML: ") + e.what() + ".");
    }
    root = document.first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return fail(error, "The preferences file has no root element.");
    return true;
}

std::string_view nameOf(const Node& node)
{
    return {node.name(), node.name_size()};
}

// Attribute names match without regard to ASCII letter case.
Attribute* findAttribute(Node& element, std::string_view key)
{
    // When two attributes differ only in letter case the first one wins, for loading and saving
    // alike.
    for (Attribute* a = element.first_attribute(); a; a = a->next_attribute())
        if (platform::EqualsNoCase(std::string_view(a->name(), a->name_size()), key)) return a;
    return nullptr;
}

template <class Visit>
void forEachProfileElement(Node& root, Visit visit)
{
    // Only direct children count as profiles; text nodes between them are passed over.
    for (Node* element = root.first_node(); element; element = element->next_sibling())
        if (element->type() == rapidxml::node_element) visit(*element);
}

void loadProfile(Node& element, CKovaContext& context)
{
    context.profileName = xmltext::ParserTextToUnits(nameOf(element));
    // No key covers targetFlash, so it is reset here and not read from the file.
    context.targetFlash.fill(0);
    for (const PreferenceKey& key : PreferenceKeys()) {
        const Attribute* attribute = findAttribute(element, key.name);
        const std::string value = attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
        key.load(context, attribute ? &value : nullptr);
    }
    // These three flags are derived, not stored, and must follow the loop because they read
    // members it sets. A profile lacking the padding and both partial-program attributes loads 0,
    // false and false, which makes this one true.
    context.is_FillZeroForProgram = !context.Prog_PartialProgram && !context.Prog_PartialProgramEndAddr &&
                                    context.Prog_PaddingCharacterWhenProgrammingWholeChip == 0;
    // The two batch flags need option 2 and option 1, so at most one of them is true.
    context.is_FillZeroForBatchNoBlankCheck =
        context.Batch_PaddingCharacterWhenDownloadWithNoBlankCheck == 0 && context.Batch_SelectedOption == 2;
    context.is_FillZeroForBatchBlankCheck =
        context.Batch_PaddingCharacterWhenDownloadWithBlankCheck == 0 && context.Batch_SelectedOption == 1;
}

void setValue(Document& document, Attribute& attribute, const std::string& value)
{
    // An attribute keeps just a pointer, so the value is copied into the document's own memory
    // pool. The explicit size preserves a value containing character 0.
    attribute.value(document.allocate_string(value.c_str(), value.size() + 1), value.size());
}

void saveProfile(Document& document, Node& element, const CKovaContext& context)
{
    // StartupMode is not in the key table, so the loop below would leave it as it was.
    if (Attribute* startupMode = findAttribute(element, kStartupModeKey)) setValue(document, *startupMode, "0");
    for (const PreferenceKey& key : PreferenceKeys())
        if (Attribute* attribute = findAttribute(element, key.name)) setValue(document, *attribute, key.save(context));
}

// A value may hold the character 0 (written "&#0;" in the file), which the printer
// puts out as it is; the file ends at its first 0 unit, so it goes back as written.
std::string withZeroCharactersAsReferences(const std::string& printed)
{
    // For example, the three characters a, 0, b come out as "a&#0;b".
    if (printed.find('\0') == std::string::npos) return printed;
    std::string text;
    text.reserve(printed.size() + 16);
    for (char c : printed) {
        if (c == '\0')
            text += "&#0;";
        else
            text += c;
    }
    return text;
}

}  // namespace

bool ParsePreferenceProfiles(std::string_view fileBytes, std::vector<CKovaContext>& profiles, std::string* error)
{
    std::string text;
    Document document;
    Node* root = nullptr;
    if (!parse(fileBytes, text, document, root, error)) return false;
    // Profiles collect in a local list that is swapped in at the end, so a failed parse leaves the
    // caller's list as it was.
    std::vector<CKovaContext> loaded;
    forEachProfileElement(*root, [&](Node& element) {
        CKovaContext& context = loaded.emplace_back();
        loadProfile(element, context);
    });
    profiles.swap(loaded);
    return true;
}

bool UpdatePreferenceProfiles(std::string_view fileBytes, const std::vector<CKovaContext>& contexts,
                              std::string& newFileBytes, std::string* error)
{
    std::string text;
    Document document;
    Node* root = nullptr;
    if (!parse(fileBytes, text, document, root, error)) return false;
    forEachProfileElement(*root, [&](Node& element) {
        const std::u16string name = xmltext::ParserTextToUnits(nameOf(element));
        // Contexts are applied in order, so with two of the same name the later one's values
        // remain. A context that matches no element is not written.
        for (const CKovaContext& context : contexts)
            if (platform::EqualsNoCase(name, context.profileName)) saveProfile(document, element, context);
    });
    std::string printed;
    rapidxml::print(std::back_inserter(printed), document, 0);
    const std::u16string units = xmltext::ParserTextToUnits(withZeroCharactersAsReferences(printed));
    // Each unit takes two bytes, low byte first: "<" is stored as 3C 00.
    newFileBytes.resize(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        newFileBytes[2 * i] = char(units[i] & 0xFF);
        newFileBytes[2 * i + 1] = char(units[i] >> 8);
    }
    return true;
}

}  // namespace kova::prefs
