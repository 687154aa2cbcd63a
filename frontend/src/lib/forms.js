// The browser's own words for a text that does not match an input's pattern ("Please match the
// requested format.") never say what would; these put the rule in their place.

export const serviceNameRule =
  'Use lower-case letters, digits and hyphens, beginning with a letter (for example pg-main).';
export const projectNameRule =
  'Use lower-case letters, digits and hyphens, beginning with a letter or a digit (for example my-shop).';

// Call whenever the input's value may have changed, also from code: a rule set earlier would
// otherwise keep a now valid value from being sent.
export function explainPattern(input, rule) {
  if (!input) return;
  input.setCustomValidity('');
  if (input.validity.patternMismatch) input.setCustomValidity(rule);
}
