import './app.css';
import { startEarly } from './lib/early.js';

// The first answers are asked for before the views are fetched and parsed.
startEarly('Status', 'Projects');
import('./start.js');
