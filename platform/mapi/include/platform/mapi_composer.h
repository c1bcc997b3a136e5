// A setting of the mail composer for tests: while it is set, in every
// process of the device root, MailComposeMessage records what it was asked
// and then fails with E_FAIL, as a composer that could not start.
#pragma once

namespace platform::mapi {

void SetComposerFails(bool fails);
bool ComposerFails();

}  // namespace platform::mapi
