#include "models/call/extracted_field.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(ExtractedField, "ExtractedField",
                    json::field<&ExtractedField::key>("key"),
                    json::field<&ExtractedField::label>("label"),
                    json::field<&ExtractedField::value>("value"))
CORVANE_JSON_REGISTER(ExtractedField);

}  // namespace corvane
