// The executable around the payload, as pe_image sees it.
#include "tools/corvel_pack/stub_report.h"

#include "tools/corvel_pack/stub_code_page.h"
#include "tools/writer/pe_image.h"

void DescribeSignature(const std::string& file, StubReport& report) {
    corvel_pe_facts facts;
    corvel_pe_examine(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &facts);
    report.text += std::string("program: ") + corvel_pe_program_text(&facts);
    if (facts.kind == CORVEL_PE_OK || facts.is_signed) report.text += ", " + std::to_string(facts.image_end) + " bytes of its own";
    report.text += "\n";
    report.bare = facts.kind == CORVEL_PE_OK && facts.payload_place == CORVEL_PE_PLACE_NONE &&
                  (facts.is_signed ? facts.signature_intact != 0 : facts.image_end == file.size());
    report.stub64 = facts.kind == CORVEL_PE_OK && facts.is_64bit;
    if (report.stub64) report.text += StubCodePageLine(true);
    if (facts.kind != CORVEL_PE_OK && !facts.is_signed) return;
    if (!facts.is_signed) {
        report.text += "signed: no\n";
        if (report.bare) report.text += "payload: none\n";
        return;
    }
    report.text += "signed: yes, certificate table at " + std::to_string(facts.table_offset) + " (" +
                   std::to_string(facts.table_size) + " bytes)\n";
    switch (facts.payload_place) {
        case CORVEL_PE_PLACE_ATTRIBUTE:
            report.text += "payload: inside the signature, as an unauthenticated attribute\n";
            break;
        case CORVEL_PE_PLACE_TABLE:
            report.text += "payload: in the certificate table, after the signature (outside the signature)\n";
            break;
        case CORVEL_PE_PLACE_APPENDED:
            report.text += "payload: after the certificate table (outside the signature)\n";
            report.warnings.push_back(
                "the payload stands after the certificate table, so the signature no longer verifies; "
                "corvel-pack write onto this file puts it inside the signature again");
            break;
        case CORVEL_PE_PLACE_NONE:
            report.text += "payload: none found in the certificate table\n";
            break;
    }
}
