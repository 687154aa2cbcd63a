// The panel's catalogue of shared services, as the browser tests and the benchmarks offer it.
export const serviceTypes = [
  {
    type: 'postgresql',
    title: 'PostgreSQL',
    category: 'database',
    description: 'Relational database with JSON, full-text search and extensions.',
    image: 'postgres:17-alpine',
  },
  {
    type: 'mysql',
    title: 'MySQL',
    category: 'database',
    description: 'The relational database many PHP and Rails apps expect.',
    image: 'mysql:8.4',
  },
  {
    type: 'redis',
    title: 'Redis',
    category: 'cache',
    description: 'In-memory store for caches, sessions and simple queues.',
    image: 'redis:7-alpine',
  },
  {
    type: 'mongodb',
    title: 'MongoDB',
    category: 'database',
    description: 'Document database for JSON-shaped data.',
    image: 'mongo:8',
  },
  {
    type: 'rabbitmq',
    title: 'RabbitMQ',
    category: 'queue',
    description: 'Message broker for background jobs and events.',
    image: 'rabbitmq:4-management-alpine',
  },
  {
    type: 'meilisearch',
    title: 'Meilisearch',
    category: 'search',
    description: "Fast typo-tolerant search for your app's content.",
    image: 'getmeili/meilisearch:v1.12',
  },
];
