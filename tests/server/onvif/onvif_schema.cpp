/*
 * Builds one libxml2 schema out of the xs:schema elements embedded in five WSDL files and
 * validates the payload of SOAP answers against it. load() writes each embedded schema to a file
 * in a per-process temporary folder, adds a main schema that imports them, and parses that.
 * schemas() runs load() once and keeps the result, good or bad, for the life of the process. Both
 * public functions go through it, so whichever is called first pays for the loading.
 */
#include "tests/server/onvif/onvif_schema.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace onvif_test {

namespace {

namespace fs = std::filesystem;

// The services whose answers are checked, each with its own schema.
constexpr const char* DESCRIPTIONS[] = {"devicemgmt.wsdl", "media.wsdl", "ptz.wsdl", "imaging.wsdl",
                                        "events.wsdl"};

fs::path schemaDir() {
    return fs::path(ONVIF_WSDL_DIR);
}

// Printf-style callback for libxml2's errors and warnings, with the target string as its context.
// Text is appended, so a message delivered in pieces comes out whole; a piece over 1023 characters
// is cut by vsnprintf.
void collect(void* context, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *static_cast<std::string*>(context) += line;
}

// Each description's xs:schema elements, copied into documents of their
// own whose relative imports point into the shared folder.
struct Schemas {
    // Null when loading failed. Test this pointer and not the error text, which can also hold
    // parser warnings beside a usable schema.
    xmlSchemaPtr schema = nullptr;
    std::string error;
};

// The copies are written to another folder, where a relative import would no longer resolve. With
// /w as the schema folder, "./a.xsd" becomes "/w/a.xsd" and "../a.xsd" becomes "/w/../a.xsd";
// locations with neither prefix stay as they are.
std::string absoluteImports(std::string text) {
    const std::string dir = schemaDir().string() + "/";
    for (const std::string quote : {"schemaLocation=\"./", "schemaLocation=\"../"}) {
        size_t at = 0;
        while ((at = text.find(quote, at)) != std::string::npos) {
            const size_t start = at + std::string("schemaLocation=\"").size();
            const size_t dots = quote.ends_with("../") ? 3 : 2;
            text.replace(start, dots, quote.ends_with("../") ? dir + "../" : dir);
            // Resuming inside the value just written steps past this attribute's name, so the same
            // attribute can't match again.
            at = start;
        }
    }
    return text;
}

Schemas load() {
    Schemas out;
    if (!fs::exists(schemaDir() / "onvif.xsd")) {
        out.error = "no ONVIF schemas at " + schemaDir().string();
        return out;
    }
    // The process id keeps test programs running at the same time from overwriting each other's
    // files.
    const fs::path work =
        fs::temp_directory_path() / ("vzcam-onvif-xsd-" + std::to_string(getpid()));
    fs::create_directories(work);
    // The main schema has a namespace of its own because xs:import may not name the target
    // namespace of the schema it stands in.
    std::string main =
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "targetNamespace=\"urn:vzcam:test:all\">";
    for (const char* name : DESCRIPTIONS) {
        xmlDocPtr wsdl = xmlReadFile((schemaDir() / name).c_str(), nullptr, XML_PARSE_NONET);
        if (wsdl == nullptr) {
            out.error = std::string("cannot read ") + name;
            return out;
        }
        int index = 0;
        // wsdl:definitions / wsdl:types / xs:schema
        for (xmlNode* top = xmlDocGetRootElement(wsdl)->children; top; top = top->next) {
            if (top->type != XML_ELEMENT_NODE || xmlStrcmp(top->name, BAD_CAST "types") != 0)
                continue;
            for (xmlNode* schema = top->children; schema; schema = schema->next) {
                if (schema->type != XML_ELEMENT_NODE ||
                    xmlStrcmp(schema->name, BAD_CAST "schema") != 0)
                    continue;
                xmlDocPtr copy = xmlNewDoc(BAD_CAST "1.0");
                xmlNode* root = xmlDocCopyNode(schema, copy, 1);
                xmlDocSetRootElement(copy, root);
                // Type names are QNames in attribute values: the prefixes
                // declared on the description must stand on the schema too.
                for (xmlNode* outer = schema->parent; outer && outer->type == XML_ELEMENT_NODE;
                     outer = outer->parent) {
                    for (xmlNs* ns = outer->nsDef; ns; ns = ns->next) {
                        // The walk goes outwards from the nearest parent, so a prefix declared at
                        // two levels keeps its innermost meaning: once it stands on the root, the
                        // outer one is skipped.
                        if (ns->prefix && !xmlSearchNs(copy, root, ns->prefix)) {
                            xmlNewNs(root, ns->href, ns->prefix);
                        }
                    }
                }
                xmlReconciliateNs(copy, xmlDocGetRootElement(copy));
                xmlChar* text = nullptr;
                int size = 0;
                xmlDocDumpMemory(copy, &text, &size);
                const std::string written =
                    absoluteImports(std::string(reinterpret_cast<char*>(text), size));
                xmlFree(text);
                xmlChar* target = xmlGetProp(schema, BAD_CAST "targetNamespace");
                // The index starts again at 0 for each description and keeps several schemas of
                // one description apart, as in media.wsdl.0.xsd and media.wsdl.1.xsd.
                const fs::path file =
                    work / (std::string(name) + "." + std::to_string(index++) + ".xsd");
                std::ofstream(file) << written;
                main += "<xs:import namespace=\"" + std::string(reinterpret_cast<char*>(target)) +
                        "\" schemaLocation=\"" + file.string() + "\"/>";
                xmlFree(target);
                xmlFreeDoc(copy);
            }
        }
        xmlFreeDoc(wsdl);
    }
    main += "</xs:schema>";
    const fs::path mainFile = work / "all.xsd";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // parser opens it.
    std::ofstream(mainFile) << main;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(mainFile.c_str());
    xmlSchemaSetParserErrors(parser, collect, collect, &out.error);
    out.schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    return out;
}

const Schemas& schemas() {
    static const Schemas loaded = load();
    return loaded;
}

std::mutex validating;

}  // namespace

bool schemasAvailable(std::string& why) {
    if (schemas().schema == nullptr) {
        why = schemas().error;
        return false;
    }
    return true;
}

std::string schemaErrors(const std::string& answer) {
    if (schemas().schema == nullptr) return "schemas not loaded: " + schemas().error;
    std::lock_guard lock(validating);
    xmlDocPtr doc = xmlReadMemory(answer.data(), static_cast<int>(answer.size()), "answer.xml",
                                  nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return "the answer is not XML";
    std::string errors;
    xmlNode* body = nullptr;
    for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "Body") == 0) body = n;
    }
    xmlNode* first = body ? body->children : nullptr;
    while (first && first->type != XML_ELEMENT_NODE) first = first->next;
    // A Body without a child element ends here too, with the same message as a missing Body.
    if (first == nullptr) {
        errors = "no Body element";
    } else if (xmlStrcmp(first->name, BAD_CAST "Fault") != 0) {
        xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schemas().schema);
        xmlSchemaSetValidErrors(context, collect, collect, &errors);
        const int result = xmlSchemaValidateOneElement(context, first);
        // An empty result means valid to the callers, so a failure that produced no message still
        // needs a text, such as "invalid (-1)".
        if (result != 0 && errors.empty()) errors = "invalid (" + std::to_string(result) + ")";
        xmlSchemaFreeValidCtxt(context);
    }
    xmlFreeDoc(doc);
    return errors;
}

}  // namespace onvif_test
