// Where a first sign-in points: the hosted panel service. People who run their own panel
// type its address over it.
export const defaultPanelAddress = 'panel.keelpost.dev';

// The example in the empty address field.
export const panelAddressExample = 'panel.example.com';
