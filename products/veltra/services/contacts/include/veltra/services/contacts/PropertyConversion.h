// Values between the contact store and ContactProperty: a stored value read
// for one property becomes a typed value, and a typed value becomes what the
// store's SetProps takes (pictures go through the item's stream instead).
#pragma once

#include "platform/poom.h"
#include "veltra/services/contacts/ContactProperty.h"

namespace Veltra::Services::Contacts {

// Sets the property's value from what the store answered for value.propid:
// a picture is read through the item's stream; a value the store did not
// find, or of a type no property holds, leaves Empty. The modified flag and
// identifier are left alone.
void ConvertFromPoom(const CEPROPVAL& value, IItem* item, ContactProperty& property);

// Fills `value` for SetProps: the table's identifier, no flags, and the
// value (a text points into the property, which must outlive it). A picture
// is written through the item's stream, and the value keeps only its
// identifier. E_UNEXPECTED for Empty and for dates the store cannot hold;
// the stream's HRESULT when writing the picture fails.
HRESULT ConvertToPoom(const ContactProperty& property, IItem* item, CEPROPVAL& value);

}  // namespace Veltra::Services::Contacts
